/*
 * Holds at most one idle inhibition through asynchronous D-Bus calls, asking the session manager
 * first and the portal only when the first is not offered. hold() and let_go() record the current
 * wish in wanted, and answered() checks it when a reply arrives, to keep the new hold or release
 * it. Each request in flight owns a share of State, so its reply can arrive after the
 * DesktopInhibition is gone. asking and held together keep a second request from starting. State
 * has no lock, so calls and replies must run on one thread.
 */
#include "desktop/desktop_inhibition.h"

#include <optional>

#include "common/gobject_ptr.h"
#include "common/one_shot_timer.h"

namespace {

constexpr const char* SESSION_MANAGER = "org.gnome.SessionManager";
constexpr const char* SESSION_MANAGER_PATH = "/org/gnome/SessionManager";
constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* PORTAL_INHIBIT = "org.freedesktop.portal.Inhibit";
constexpr const char* PORTAL_REQUEST = "org.freedesktop.portal.Request";
// Both services take this same value in their flags argument.
constexpr guint32 INHIBIT_IDLE = 8;

enum class Service { SessionManager, Portal };

// Nobody on the bus offers it: the next service is asked.
bool not_offered(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE);
}

}  // namespace

struct DesktopInhibition::State {
  GObjectPtr<GDBusConnection> bus;
  Asker asker;
  Report report;
  std::chrono::milliseconds answer_limit;
  bool wanted = false;
  std::string reason;
  bool asking = false;  // a request is on its way
  // What is held now, and by whom.
  std::optional<Service> held;
  // Identifies a session manager hold; for a portal hold it is 0 and handle, the request's object
  // path, is used instead.
  guint32 cookie = 0;
  std::string handle;
  OneShotTimer answer_timer;  // says once that the desktop is late
  // Never reset, so the line appears at most once per object, however many requests are late.
  bool silence_reported = false;

  void ask(const std::shared_ptr<State>& self, Service service);
  void answered(Service service, GVariant* reply, const GError* error,
                const std::shared_ptr<State>& self);
  void release(Service service, guint32 what_cookie, const std::string& what_handle) const;
  void stop_timer() { answer_timer.cancel(); }
};

void DesktopInhibition::State::ask(const std::shared_ptr<State>& self, Service service) {
  // Stays true while answered() moves on to the portal, so a hold() made in between starts no
  // second request.
  asking = true;
  struct Call {
    std::shared_ptr<State> state;
    Service service;
  };
  const auto on_reply = [](GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the Call allocated for this request, so it is freed on every path and its share
    // of the state lasts until answered() returns.
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    call->state->answered(call->service, reply, error, call->state);
  };
  // No time limit of GDBus's own: an answer after it would be dropped with its hold unknown, and
  // the screen kept awake for good. The answer timer below only says that it is late.
  if (service == Service::SessionManager) {
    // Without auto-start, a session manager that is not running comes back as an error
    // not_offered() knows. The reply type makes GDBus turn any other shape into an error, so
    // answered() unpacks without checking.
    g_dbus_connection_call(bus.get(), SESSION_MANAGER, SESSION_MANAGER_PATH, SESSION_MANAGER,
                           "Inhibit",
                           g_variant_new("(susu)", asker.app_id.c_str(), asker.x11_window,
                                         reason.c_str(), INHIBIT_IDLE),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT,
                           nullptr, on_reply, new Call{self, service});
  } else {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(reason.c_str()));
    g_dbus_connection_call(
        bus.get(), PORTAL, PORTAL_PATH, PORTAL_INHIBIT, "Inhibit",
        g_variant_new("(sua{sv})", asker.portal_window.c_str(), INHIBIT_IDLE, &options),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, on_reply,
        new Call{self, service});
  }
  // Both services share one time limit: if the session manager fails after 2 s of a 5 s limit, the
  // portal has 3 s left before the report.
  if (answer_timer.armed()) return;
  answer_timer.arm(answer_limit, [this] {
    if (asking && !silence_reported) {
      silence_reported = true;
      report(
          "tarvik-korvo: the desktop does not answer requests to keep the screen awake; "
          "the screen may blank during play");
    }
  });
}

void DesktopInhibition::State::answered(Service service, GVariant* reply, const GError* error,
                                        const std::shared_ptr<State>& self) {
  if (reply == nullptr) {
    // Any other error ends the attempt, as does a need that has passed. Nothing is retried by
    // itself: the next hold() starts again at the session manager.
    if (service == Service::SessionManager && not_offered(error) && wanted) {
      ask(self, Service::Portal);
      return;
    }
    asking = false;
    stop_timer();
    g_debug("screen awake: the desktop refused (%s)", error != nullptr ? error->message : "?");
    return;
  }
  asking = false;
  stop_timer();
  guint32 new_cookie = 0;
  std::string new_handle;
  if (service == Service::SessionManager) {
    g_variant_get(reply, "(u)", &new_cookie);
  } else {
    const gchar* path = nullptr;
    // The path is borrowed from reply, which on_reply frees after this call, hence the copy.
    g_variant_get(reply, "(&o)", &path);
    new_handle = path;
  }
  if (!wanted) {
    // The need passed while the desktop thought it over.
    release(service, new_cookie, new_handle);
    return;
  }
  held = service;
  cookie = new_cookie;
  handle = std::move(new_handle);
}

void DesktopInhibition::State::release(Service service, guint32 what_cookie,
                                       const std::string& what_handle) const {
  if (service == Service::SessionManager) {
    g_dbus_connection_call(bus.get(), SESSION_MANAGER, SESSION_MANAGER_PATH, SESSION_MANAGER,
                           "Uninhibit", g_variant_new("(u)", what_cookie), nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
  } else {
    // A portal hold ends by closing its request object, so the call goes to the handle's own path.
    g_dbus_connection_call(bus.get(), PORTAL, what_handle.c_str(), PORTAL_REQUEST, "Close", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }
}

DesktopInhibition::DesktopInhibition(GDBusConnection* bus, Asker asker, Report report,
                                     std::chrono::milliseconds answer_limit)
    : state_(std::make_shared<State>()) {
  state_->bus = retain(bus);
  state_->asker = std::move(asker);
  state_->report = std::move(report);
  state_->answer_limit = answer_limit;
}

DesktopInhibition::~DesktopInhibition() {
  // A request in flight can keep State alive, so the timer is cancelled here or it could still
  // report after this object is gone.
  state_->stop_timer();
  state_->wanted = false;  // an answer still on its way is let go when it comes
  if (!state_->held || !state_->bus) return;
  state_->release(*state_->held, state_->cookie, state_->handle);
  state_->held.reset();
  // Bounded: a bus that stops reading must not hold the program's end.
  GMainContext* context = g_main_context_new();
  // GIO delivers the flush's callback to the context that is the thread's default when the flush
  // starts. A private one lets the loop below run that callback without dispatching the main
  // loop's other sources.
  g_main_context_push_thread_default(context);
  // Shared with the callback, so the flag stays valid even if the time limit passes first.
  auto flushed = std::make_shared<bool>(false);
  g_dbus_connection_flush(
      state_->bus.get(), nullptr,
      [](GObject*, GAsyncResult*, gpointer data) {
        std::unique_ptr<std::shared_ptr<bool>> done(static_cast<std::shared_ptr<bool>*>(data));
        **done = true;
      },
      new std::shared_ptr<bool>(flushed));
  // The monotonic clock counts microseconds: 1000 ms becomes 1000000.
  const gint64 deadline = g_get_monotonic_time() + INHIBIT_FLUSH_LIMIT.count() * 1000;
  while (!*flushed && g_get_monotonic_time() < deadline) {
    if (!g_main_context_iteration(context, FALSE)) g_usleep(1000);
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

void DesktopInhibition::hold(std::string_view reason) {
  State& state = *state_;
  state.wanted = true;
  state.reason = reason;
  // A new reason does not reach a request already sent or held; it is used by the next ask(), the
  // portal's included.
  if (!state.bus || state.asking || state.held) return;
  state.ask(state_, Service::SessionManager);
}

void DesktopInhibition::let_go() {
  State& state = *state_;
  state.wanted = false;
  // With a request in flight there is nothing to release yet; answered() does it on seeing wanted
  // false. A hold() before that answer sets wanted again, and the same request is kept.
  if (!state.held) return;
  state.release(*state.held, state.cookie, state.handle);
  state.held.reset();
}
