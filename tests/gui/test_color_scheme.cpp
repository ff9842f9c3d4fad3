// The desktop's colour-scheme preference, read from and followed on a fake desktop portal that
// owns the portal's name on a private bus of this test.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "ui/color_scheme.h"
#include "gui_support.h"
#include "portal_settings.h"

namespace {

// Runs follow_color_scheme against a D-Bus session the tests control and watches GTK's
// process-wide dark-theme setting for the result. PrivateBus starts a daemon and points
// DBUS_SESSION_BUS_ADDRESS at it; FakePortal then connects to that address and serves the portal's
// name from a second thread. Each test puts the setting in a known state before calling
// follow_color_scheme, then turns the main loop until the setting changes or a fixed time has
// passed. The bus must exist before the portal and before the call, since both depend on its
// address.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// A session bus with no activatable services: nothing answers unless this test does.
class PrivateBus {
 public:
  // The daemon writes its address to descriptor 1, which is the pipe read here, so the constructor
  // blocks until the bus has an address to give.
  PrivateBus() {
    const std::string config = (dir_.path() / "bus.conf").string();
    std::ofstream(config) << kBusConfig;
    const gchar* argv[] = {"dbus-daemon",   "--nofork",     "--print-address=1",
                           "--config-file", config.c_str(), nullptr};
    gint out = -1;
    g_autoptr(GError) error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                                  nullptr, nullptr, &pid_, nullptr, &out, nullptr, &error)) {
      ADD_FAILURE() << error->message;
      return;
    }
    // Read up to the newline rather than to the end of the pipe, which need not come while the
    // daemon runs.
    std::string line;
    char c = 0;
    while (read(out, &c, 1) == 1 && c != '\n') line += c;
    close(out);
    address_ = line;
    // Copied before g_setenv replaces it, so that the destructor can put it back.
    old_address_ = g_getenv("DBUS_SESSION_BUS_ADDRESS") ? g_getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
  }
  // In the tests the portal is declared after the bus and so destroyed before it: it closes its
  // connection while the daemon still runs.
  ~PrivateBus() {
    g_setenv("DBUS_SESSION_BUS_ADDRESS", old_address_.c_str(), TRUE);
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  GPid pid_ = 0;
  std::string address_, old_address_;
};

// How Read is answered. For the value 1, TwoVariants sends (<<uint32 1>>) and OneVariant sends
// (<uint32 1>); Never keeps the call open.
enum class ReplyShape { TwoVariants, OneVariant, Never };

// Answers Read on its own thread and main context, as the real portal would from its process.
class FakePortal {
 public:
  // `answers_after`: the portal takes that long to answer (one still starting after login).
  FakePortal(const std::string& bus_address, guint32 value, ReplyShape shape,
             std::chrono::milliseconds answers_after = {})
      : value_(value), shape_(shape), answers_after_(answers_after) {
    thread_ = std::thread([this, bus_address] { serve(bus_address); });
    while (!ready_) std::this_thread::sleep_for(5ms);
  }
  ~FakePortal() {
    g_main_loop_quit(loop_);
    thread_.join();
  }

  // Called on the test's thread. The "v" in the format adds one variant level by itself, so a
  // plain uint32 arrives as <uint32 2>, one level less than a TwoVariants answer to Read.
  void emit_setting_changed(const char* name_space, const char* key, GVariant* value) {
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", name_space, key, value), nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

 private:
  void serve(const std::string& bus_address) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    connection_ = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kPortalSettingsXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* invocation, gpointer self) {
          auto& portal = *static_cast<FakePortal*>(self);
          if (portal.shape_ == ReplyShape::Never) {
            portal.unanswered_ = invocation;  // answered with an error as the portal goes
            return;
          }
          GVariant* value = g_variant_new_uint32(portal.value_);
          if (portal.shape_ == ReplyShape::TwoVariants) value = g_variant_new_variant(value);
          std::this_thread::sleep_for(portal.answers_after_);
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        },
        nullptr,
        nullptr,
        {}};
    g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop",
                                      node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    EXPECT_NE(owned, nullptr);
    ready_ = true;
    g_main_loop_run(loop_);
    if (unanswered_ != nullptr) {
      g_dbus_method_invocation_return_dbus_error(unanswered_, "org.freedesktop.DBus.Error.Failed",
                                                 "gone");
    }
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  guint32 value_;
  ReplyShape shape_;
  std::chrono::milliseconds answers_after_;
  std::thread thread_;
  std::atomic<bool> ready_ = false;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  GDBusMethodInvocation* unanswered_ = nullptr;
};

bool prefer_dark() {
  // A gboolean, not a bool: g_object_get writes a whole int through the pointer.
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

void set_prefer_dark(bool dark) {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

TEST(ColorScheme, ReadAnswerDecidesOnlyWhenItHasTwoVariantLevels) {
  PrivateBus bus;
  struct Case {
    guint32 value;
    ReplyShape shape;
    bool before, after;
  };
  const Case cases[] = {
      {1, ReplyShape::TwoVariants, false, true},  // prefer dark
      {0, ReplyShape::TwoVariants, true, false},  // no preference
      {2, ReplyShape::TwoVariants, true, false},  // prefer light
      {7, ReplyShape::TwoVariants, true, false},  // unknown values are not dark
      {1, ReplyShape::OneVariant, false, false},  // wrong shape: unchanged
      {0, ReplyShape::OneVariant, true, true},
  };
  // Each case has a new portal on the same bus; the previous one's closed connection gave up the
  // name.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "value " << c.value << " shape " << static_cast<int>(c.shape));
    FakePortal portal(bus.address(), c.value, c.shape);
    set_prefer_dark(c.before);
    follow_color_scheme();
    // An expected change can be waited for and ends the wait early. An unchanged setting gives no
    // event, so a fixed time has to pass.
    if (c.after != c.before) {
      EXPECT_TRUE(run_until([&] { return prefer_dark() == c.after; }, 5s));
    } else {
      run_for(500ms);  // the answer has come and gone
      EXPECT_EQ(prefer_dark(), c.after);
    }
  }
}

// A portal still starting after login answers a couple of seconds late: its answer counts, the
// page and game dark from then on.
TEST(ColorScheme, APortalThatAnswersLateStillDecides) {
  PrivateBus bus;
  FakePortal portal(bus.address(), 1, ReplyShape::TwoVariants, 2000ms);
  set_prefer_dark(false);
  follow_color_scheme();
  EXPECT_TRUE(run_until([&] { return prefer_dark(); }, 5s));
  set_prefer_dark(false);
}

TEST(ColorScheme, WithoutPortalOrBusNothingChangesAndNothingWaits) {
  {
    PrivateBus bus;  // a bus, but nobody owns the portal's name
    // Tried from both values, so that falling back to a fixed default would show.
    for (bool before : {true, false}) {
      set_prefer_dark(before);
      follow_color_scheme();
      run_for(500ms);
      EXPECT_EQ(prefer_dark(), before);
    }
  }
  {
    // A portal that takes the call and never answers: the program goes on at once.
    PrivateBus bus;
    // The value 1 would turn the setting dark if it were ever delivered, hence the start from
    // false.
    FakePortal portal(bus.address(), 1, ReplyShape::Never);
    set_prefer_dark(false);
    const auto start = std::chrono::steady_clock::now();
    follow_color_scheme();
    // A call that waited for its reply would block until the D-Bus timeout, far beyond this
    // second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    run_for(1000ms);
    EXPECT_FALSE(prefer_dark());
  }
  // No bus at all; the tests after this one get the sandbox's bus back.
  const std::string bus =
      g_getenv("DBUS_SESSION_BUS_ADDRESS") ? g_getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", TRUE);
  set_prefer_dark(true);
  follow_color_scheme();
  run_for(300ms);
  EXPECT_TRUE(prefer_dark());
  g_setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), TRUE);
}

TEST(ColorScheme, SettingChangedSwitchesBothWaysWhileRunning) {
  PrivateBus bus;
  FakePortal portal(bus.address(), 0, ReplyShape::TwoVariants);
  set_prefer_dark(true);
  follow_color_scheme();
  EXPECT_TRUE(run_until([] { return !prefer_dark(); }, 5s)) << "not read";
  // Back to dark, so that the switch to light below shows as a change.
  set_prefer_dark(true);

  portal.emit_setting_changed("org.freedesktop.appearance", "color-scheme",
                              g_variant_new_uint32(2));
  EXPECT_TRUE(run_until([] { return !prefer_dark(); }, 5s)) << "switch to light not followed";
  portal.emit_setting_changed("org.freedesktop.appearance", "color-scheme",
                              g_variant_new_uint32(1));
  EXPECT_TRUE(run_until([] { return prefer_dark(); }, 5s)) << "switch to dark not followed";

  // Record every value set from now on.
  std::vector<bool> values;
  // The setting is dark from here on. Had one of the ignored signals been acted on, the record
  // would begin with false.
  const gulong recorder =
      g_signal_connect(gtk_settings_get_default(), "notify::gtk-application-prefer-dark-theme",
                       G_CALLBACK(+[](GObject*, GParamSpec*, gpointer out) {
                         static_cast<std::vector<bool>*>(out)->push_back(prefer_dark());
                       }),
                       &values);
  // Ignored: other settings, and the value wrapped in a second variant (each would say "light").
  portal.emit_setting_changed("org.freedesktop.appearance", "accent-color",
                              g_variant_new_uint32(0));
  portal.emit_setting_changed("org.example.other", "color-scheme", g_variant_new_uint32(0));
  portal.emit_setting_changed("org.freedesktop.appearance", "color-scheme",
                              g_variant_new_variant(g_variant_new_uint32(0)));
  // Signals arrive in order: once this one has been acted on, the ones before it were ignored.
  portal.emit_setting_changed("org.freedesktop.appearance", "color-scheme",
                              g_variant_new_uint32(1));
  // The setting is already dark, so this relies on GObject notifying on every set, even to an
  // equal value. A follower that skipped equal values would leave the record empty.
  EXPECT_TRUE(run_until([&] { return !values.empty(); }, 5s));
  EXPECT_EQ(values, std::vector<bool>{true});
  // The handler holds a pointer to the local vector, and the settings object outlives this test.
  g_signal_handler_disconnect(gtk_settings_get_default(), recorder);
}

}  // namespace
