// The program as main starts it, in this process: its own window, view, bar, first look, idle
// inhibitor and main loop, wired as the player gets them, against a stand-in network where the
// game's host and other sites are served over trusted HTTPS (and one over plain HTTP).

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config.h"
#include "fake_desktop.h"
#include "frames.h"
#include "gui_support.h"
#include "stand_in_network.h"
#include "ui/program.h"

namespace {

const std::string kGameHost(TK_EXPECTED_GAME_HOST);

std::string page(const char* name, const std::string& links = "") {
  return "<html><body class='" + std::string(name) + "' style='background:#05030a;color:#fff'>" +
         name + links + "</body></html>";
}

// Standard error of this process into a file while it lives; what was written, on asking.
class CapturedStderr {
 public:
  CapturedStderr() {
    std::fflush(stderr);
    saved_ = dup(2);
    const int file = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 2);
    close(file);
  }
  ~CapturedStderr() {
    restore();
    std::remove(path_.c_str());
  }
  std::string text() const {
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }

 private:
  std::string path_ = "/tmp/tk-stderr-" + std::to_string(getpid());
  int saved_ = -1;
};

class ProgramTest : public ::testing::Test {
 protected:
  explicit ProgramTest(std::vector<std::string> names = {kGameHost, "www." + kGameHost,
                                                         "other.test", "plain.test"},
                       std::vector<std::string> silent = {})
      : network_(std::move(names), std::move(silent)) {}
  void SetUp() override {
    ASSERT_TRUE(network_.up());
    network_.serve(kGameHost, "/",
                   {page("game",
                         "<a id='next' href='/level2'>on</a>"
                         "<script>window.progress = 'level 1';</script>")});
    network_.serve(kGameHost, "/level2",
                   {page("level2",
                         "<a id='next' href='https://other.test/a'>other</a>"
                         "<a id='plain' href='http://plain.test/'>plain</a>")});
    network_.serve("other.test", "/a", {page("other-a", "<a id='next' href='/b'>b</a>")});
    network_.serve("other.test", "/b", {page("other-b")});
    network_.serve("plain.test", "/", {page("plain")});
    // A data directory of this test's own: no picture kept from another test's start.
    g_setenv("XDG_DATA_HOME", data_.path().c_str(), TRUE);
    g_setenv("LANG", "en_US.UTF-8", TRUE);
  }
  // The application goes too (its last references are GTK's own calls on the bus), so that the
  // next test's start can register it again.
  void TearDown() override {
    if (!program_) return;
    gpointer application = program_->state().application.get();
    g_object_add_weak_pointer(G_OBJECT(application), &application);
    program_.reset();
    EXPECT_TRUE(run_until([&] { return application == nullptr; }, 5s)) << "the application stays";
    if (application != nullptr) g_object_remove_weak_pointer(G_OBJECT(application), &application);
  }

  void start() {
    std::vector<std::string> words = {"tarvik-korvo"};
    argv_storage_ = words;
    argv_.clear();
    for (std::string& word : argv_storage_) argv_.push_back(word.data());
    argv_.push_back(nullptr);
    auto started = Program::start(static_cast<int>(argv_.size() - 1), argv_.data());
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Program>>(started)) << "the start ended";
    program_ = std::move(std::get<std::unique_ptr<Program>>(started));
  }

  // Turns the program's own main loop until `done`; a wake-up every 20 ms lets `done` be asked
  // while nothing happens.
  bool turn_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
    const guint wake = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool met = done();
    while (!met && std::chrono::steady_clock::now() < deadline && program_->turn()) met = done();
    g_source_remove(wake);
    return met;
  }

  WebKitWebView* view() const { return program_->state().game_view->web_view(); }
  std::string js(const std::string& script) { return evaluate(view(), script); }
  std::string page_class() { return js("document.body ? document.body.className : ''"); }
  std::string address() {
    const gchar* uri = webkit_web_view_get_uri(view());
    return uri != nullptr ? uri : "";
  }
  // Follows the page's link `id`, as a click on it.
  void follow(const std::string& id) { js("document.getElementById('" + id + "').click(); 0"); }

  const SiteBarWidget& bar() const { return *program_->state().site_bar; }
  bool bar_shown() const {
    GtkAllocation allocation;
    gtk_widget_get_allocation(bar().widget(), &allocation);
    return gtk_widget_get_visible(bar().widget()) && allocation.height > 1;
  }
  std::string label_text(const char* style_class) const {
    return shown_label_text(bar().widget(), style_class);
  }

  StandInNetwork network_;
  TempDir data_;
  std::vector<std::string> argv_storage_;
  std::vector<char*> argv_;
  std::unique_ptr<Program> program_;
};

TEST_F(ProgramTest, TheBarNamesWhereThePlayerIsAndItsButtonBringsBackTheNewestGamePage) {
  start();
  ASSERT_TRUE(turn_until([&] { return page_class() == "game"; }));
  EXPECT_FALSE(bar_shown()) << "the game's own page";
  follow("next");
  ASSERT_TRUE(turn_until([&] { return page_class() == "level2"; }));
  EXPECT_FALSE(bar_shown()) << "the game's next page";

  // Two links away on another site, over trusted HTTPS: named, and not "Not secure".
  follow("next");
  ASSERT_TRUE(turn_until([&] { return page_class() == "other-a" && bar_shown(); }))
      << "another site, and the bar over it";
  EXPECT_EQ(label_text("site-host"), "other.test");
  EXPECT_EQ(label_text("site-not-secure"), "");
  follow("next");
  ASSERT_TRUE(turn_until([&] { return page_class() == "other-b"; }));
  EXPECT_TRUE(bar_shown());

  // The button: the game's newest page, as the player left it, and no bar.
  gtk_button_clicked(GTK_BUTTON(bar().button()));
  ASSERT_TRUE(turn_until([&] { return page_class() == "level2" && !bar_shown(); }))
      << "at " << address() << " (" << page_class() << ")";
  EXPECT_EQ(address(), "https://" + kGameHost + "/level2");

  // Over plain HTTP the bar says so.
  follow("plain");
  ASSERT_TRUE(turn_until([&] { return page_class() == "plain" && bar_shown(); }));
  EXPECT_EQ(label_text("site-host"), "plain.test");
  EXPECT_EQ(label_text("site-not-secure"), "Not secure");
}

// The game's host out of reach (no name for it): the built-in page, from start to end.
class ProgramOfflineTest : public ProgramTest {
 protected:
  bool says_no_internet() {
    return js("document.body ? document.body.innerText : ''").find("No internet") !=
           std::string::npos;
  }
  ProgramOfflineTest() : ProgramTest({"other.test"}) {}
};

TEST_F(ProgramOfflineTest, TheViewIsNotDrawnBeforeItsPageHasBegun) {
  start();
  // Connected after the program's own: told what the view itself draws.
  struct Seen {
    bool committed = false;
    bool drawn_before = false;
    int draws = 0;
  } seen;
  GtkWidget* view_widget = GTK_WIDGET(view());
  const gulong load = g_signal_connect(
      view_widget, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, Seen* s) {
        if (event == WEBKIT_LOAD_COMMITTED) s->committed = true;
      }),
      &seen);
  const gulong draw = g_signal_connect(view_widget, "draw",
                                       G_CALLBACK(+[](GtkWidget*, cairo_t*, Seen* s) -> gboolean {
                                         if (!s->committed) s->drawn_before = true;
                                         ++s->draws;
                                         return FALSE;
                                       }),
                                       &seen);
  ASSERT_TRUE(turn_until([&] { return says_no_internet() && seen.draws > 0; }, 20s));
  g_signal_handler_disconnect(view_widget, load);
  g_signal_handler_disconnect(view_widget, draw);
  EXPECT_FALSE(seen.drawn_before) << "the view drew before its web process had a page";
}

TEST_F(ProgramOfflineTest, FromTheSecondStartOnThePictureGivesWayToNoInternet) {
  const std::filesystem::path kept = data_.path() / "tarvik-korvo" / "first-look.txt";
  start();
  ASSERT_TRUE(turn_until([&] { return std::filesystem::exists(kept) && says_no_internet(); }, 20s))
      << "a picture kept at the first start";
  TearDown();

  start();
  GtkWidget* window = program_->state().main_window.window;
  ASSERT_TRUE(program_->state().first_look->stands_in()) << "the kept picture fits";
  ASSERT_TRUE(turn_until([&] { return program_->state().first_look->drawn(); }, 5s));
  GdkPixbuf* first = screen_of(window);
  EXPECT_EQ(light_share(first), 0.0) << "the waiting page's picture";
  g_object_unref(first);
  ASSERT_TRUE(turn_until([&] { return says_no_internet(); }, 20s));
  // A while after the engine's page took over, the picture is gone and the notice is seen.
  const auto since = std::chrono::steady_clock::now();
  turn_until([&] { return std::chrono::steady_clock::now() - since > 1500ms; }, 3s);
  EXPECT_FALSE(program_->state().first_look->showing());
  GdkPixbuf* now = screen_of(window);
  EXPECT_GT(light_share(now), 0.002) << "\"No internet\" and its button on the screen";
  g_object_unref(now);
}

// The game's host drops every connection: the checker waits its time limit on each probe, and the
// built-in page's waiting state stays meanwhile.
class ProgramSilentHostTest : public ProgramTest {
 protected:
  ProgramSilentHostTest() : ProgramTest({"other.test"}, {kGameHost}) {}
};

// From the second start on, the ring turns over the picture from the program's start, and the
// engine's waiting page goes on from the angle the picture's ring had: no jump back. (How it looks
// frame by frame is the first look's own test.)
TEST_F(ProgramSilentHostTest, TheEnginesRingGoesOnFromThePicturesAngle) {
  const std::filesystem::path kept = data_.path() / "tarvik-korvo" / "first-look.txt";
  start();
  ASSERT_TRUE(turn_until([&] { return std::filesystem::exists(kept); }, 20s))
      << "a picture kept at the first start";
  TearDown();

  start();
  const MainLoopState& state = program_->state();
  ASSERT_TRUE(state.first_look->stands_in()) << "the kept picture fits";
  const RingLayer* ring = state.game_view->ring_layer();
  std::optional<std::chrono::steady_clock::time_point> taken_over;
  EXPECT_TRUE(turn_until(
      [&] {
        if (!state.first_look->showing() && !taken_over) {
          taken_over = std::chrono::steady_clock::now();
        }
        // The engine's page says where its hole is once laid out (again, after each commit).
        return taken_over && std::chrono::steady_clock::now() - *taken_over > 800ms &&
               ring->hole().has_value();
      },
      10s));
  ASSERT_TRUE(ring->hole().has_value());
  ASSERT_EQ(ring->hole()->state, PageState::Checking) << "the probe still waits";
  EXPECT_NE(state.first_look->turning_since(), 0) << "the picture's ring turned";
  EXPECT_EQ(ring->turning_since(), state.first_look->turning_since())
      << "the engine's ring turns from the picture's start";
}

// Full screen at the game, the window at the front: the desktop is asked to keep the screen
// awake, under the program's own name.
class ProgramAwakeTest : public ProgramTest {
 protected:
  void play_in_full_screen() {
    start();
    ASSERT_TRUE(turn_until([&] { return page_class() == "game"; }));
    GtkWidget* window = program_->state().main_window.window;
    ASSERT_TRUE(focus_window(window));
    gtk_window_fullscreen(GTK_WINDOW(window));
  }
  WindowManager window_manager_;
};

TEST_F(ProgramAwakeTest, TheDesktopIsAskedUnderTheProgramsName) {
  // The stand-in refuses a request without an application id, as GNOME's does.
  FakeDesktop desktop({});
  play_in_full_screen();
  EXPECT_EQ(desktop.calls(1, 10s), std::vector<std::string>{"Inhibit 1 8 Playing in full screen"});
}

TEST_F(ProgramAwakeTest, ADesktopThatNeverAnswersCostsItsLineOnStandardError) {
  FakeDesktop desktop({"--silent"});
  CapturedStderr captured;
  play_in_full_screen();
  const std::string line =
      "tarvik-korvo: the desktop does not answer requests to keep the screen awake; the screen "
      "may blank during play\n";
  EXPECT_TRUE(run_until([&] { return captured.text().find(line) != std::string::npos; }, 10s));
  captured.restore();
  EXPECT_EQ(desktop.calls(), std::vector<std::string>{"Inhibit 1 8 Playing in full screen"});
}

}  // namespace
