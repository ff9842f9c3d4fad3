// The game view with a real WebKit web view on the sandbox's display, against pages served on
// loopback.

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/event_handler.h"
#include "config.h"
#include "page/offline_page.h"
#include "view/data_directory.h"
#include "view_fixture.h"

namespace {

namespace fs = std::filesystem;

class GameViewTest : public ViewFixture {
 protected:
  void open(const std::string& path) {
    game_view_->load_url(server_.url(path));
    ASSERT_TRUE(wait_for_page(view(), server_.url(path))) << path;
  }

  std::string uri() const {
    const gchar* current = webkit_web_view_get_uri(view());
    return current != nullptr ? current : "";
  }

  // Messages the page posts arrive on the main loop; wait for `count` of them.
  bool await_messages(std::size_t count) {
    return run_until([&] { return messages_.size() >= count; }, 10s);
  }

  LocalServer server_;
};

TEST_F(GameViewTest, ShowsTheCheckingPageFirstAndSendsItsOwnUserAgent) {
  EXPECT_EQ(js("document.body.className"), "checking");
  EXPECT_EQ(js("document.querySelector('.dots').textContent"), "Connecting to the black hole");
  EXPECT_TRUE(gtk_widget_is_focus(GTK_WIDGET(view()))) << "keys would not reach the page";

  server_.serve("/game", {"<html><body>game</body></html>"});
  open("/game?src=desktop");
  ASSERT_EQ(server_.requests_for("/game").size(), 1u);
  EXPECT_EQ(server_.requests_for("/game")[0].headers.at("User-Agent"), USER_AGENT);
  EXPECT_EQ(js("navigator.userAgent"), USER_AGENT);
  EXPECT_EQ(js("!!document.createElement('canvas').getContext('webgl')"), "true");
}

TEST_F(GameViewTest, PageBridgeDeliversTheStringFormOfEachMessage) {
  js("window.ipc.postMessage('retry'); 0");  // from the built-in page
  server_.serve("/game", {"<html><body>game</body></html>"});
  open("/game");
  js("window.ipc.postMessage(5); window.ipc.postMessage({a: 1}); window.ipc.postMessage('retry'); 0");
  ASSERT_TRUE(await_messages(4));
  EXPECT_EQ(messages_, (std::vector<std::string>{"retry", "5", "[object Object]", "retry"}));
}

TEST_F(GameViewTest, PageBridgeCannotBeReplacedAndIsAbsentInFrames) {
  server_.serve("/game", {"<html><body><iframe src='/frame'></iframe></body></html>"});
  server_.serve("/frame",
                {"<script>parent.ipc.postMessage('frame sees ' + typeof window.ipc)</script>"});
  open("/game");
  ASSERT_TRUE(await_messages(1));
  EXPECT_EQ(messages_[0], "frame sees undefined");

  const auto descriptor = "(function() { var d = Object.getOwnPropertyDescriptor(window, 'ipc');"
                          " return [d.writable, d.enumerable, d.configurable,"
                          " Object.isFrozen(d.value)].join(); })()";
  EXPECT_EQ(js(descriptor), "false,false,false,true");
  EXPECT_EQ(js("(function() { 'use strict'; try { window.ipc = {}; return 'replaced'; }"
               " catch (e) { return e.name; } })()"),
            "TypeError");
  EXPECT_EQ(js("(function() { try { Object.defineProperty(window, 'ipc', {value: 1});"
               " return 'redefined'; } catch (e) { return e.name; } })()"),
            "TypeError");
  js("delete window.ipc; window.ipc.postMessage = null; 0");
  js("window.ipc.postMessage('still here'); 0");
  ASSERT_TRUE(await_messages(2));
  EXPECT_EQ(messages_[1], "still here");
}

TEST_F(GameViewTest, NewWindowRequestsLoadInPlaceAndNeverOpenAWindow) {
  server_.serve("/links", {"<html><body><a id='blank' target='_blank' href='/target'>t</a></body></html>"});
  server_.serve("/target", {"<html><body>target</body></html>"});
  open("/links");
  const int toplevels = static_cast<int>(g_list_length(gtk_window_list_toplevels()));
  HandlerState state;  // the main loop's decisions, with this view

  struct Case {
    const char* script;
    std::string posted;
    std::string loaded;  // empty: the view stays where it is
  };
  const Case cases[] = {
      {"document.getElementById('blank').click()", server_.url("/target"), server_.url("/target")},
      {"window.open('/target?via=open')", server_.url("/target?via=open"), server_.url("/target?via=open")},
      {"window.open('mailto:someone@example.test')", "mailto:someone@example.test", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    open("/links");
    js(std::string(c.script) + "; 0");
    std::vector<AppEvent> events;
    ASSERT_TRUE(run_until([&] {
      for (auto& event : posted()) events.push_back(event);
      return !events.empty();
    }));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], AppEvent(AppEvent::OpenUrl{c.posted}));
    LoopControl control;
    handle_loop_event(state, *game_view_, LoopEvent::App{events[0]}, control);
    if (c.loaded.empty()) {
      run_for(300ms);
      EXPECT_EQ(uri(), server_.url("/links"));
    } else {
      EXPECT_TRUE(wait_for_page(view(), c.loaded));
    }
    EXPECT_EQ(static_cast<int>(g_list_length(gtk_window_list_toplevels())), toplevels);
  }
}

TEST_F(GameViewTest, DownloadsAreCancelledBeforeAnythingIsWritten) {
  server_.serve("/links", {"<html><body><a id='file' href='/payload.bin' download>f</a></body></html>"});
  server_.serve("/payload.bin",
                {std::string(64 * 1024, 'x'), "application/octet-stream",
                 {{"Content-Disposition", "attachment; filename=payload.bin"}}});
  // Watched from the outside: the download must start, and end cancelled.
  struct Watch {
    bool started = false;
    bool cancelled = false;
  } watch;
  g_signal_connect(webkit_web_view_get_context(view()), "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer data) {
                     static_cast<Watch*>(data)->started = true;
                     g_signal_connect(download, "failed",
                                      G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer out) {
                                        static_cast<Watch*>(out)->cancelled = g_error_matches(
                                            error, WEBKIT_DOWNLOAD_ERROR,
                                            WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
                                      }),
                                      data);
                   }),
                   &watch);
  open("/links");
  js("document.getElementById('file').click(); 0");
  EXPECT_TRUE(run_until([&] { return watch.cancelled; })) << "started: " << watch.started;
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_context(view()), &watch);
  run_for(500ms);
  for (const char* root : {g_get_home_dir(), "/tmp"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      EXPECT_EQ(entry.path().filename().string().find("payload"), std::string::npos) << entry.path();
    }
  }
}

constexpr const char* kMouseRecorder = R"(<html><body style='height: 2000px'><script>
['mousedown', 'mouseup'].forEach(function(type) {
  addEventListener(type, function(e) {
    window.ipc.postMessage([e.type, e.button, e.buttons, e.clientX, e.clientY, e.detail,
                            e.isTrusted, e.ctrlKey].join());
    if (type == 'mouseup' && location.search.indexOf('prevent') >= 0) e.preventDefault();
  }, true);
});
</script></body></html>)";

class SideButtons : public GameViewTest {
 protected:
  void SetUp() override {
    GameViewTest::SetUp();
    server_.serve("/first", {"<html><body>first</body></html>"});
    server_.serve("/recorder", {kMouseRecorder});
    window_id_ = x_window_id(window_);
  }

  // Real pointer events from the X server, at widget position (200, 100).
  void xdotool(const std::vector<std::string>& actions) {
    std::vector<std::string> argv = {"xdotool", "mousemove", "--window", window_id_, "200", "100"};
    argv.insert(argv.end(), actions.begin(), actions.end());
    ASSERT_EQ(run_command(argv), 0);
  }

  std::string window_id_;
};

TEST_F(SideButtons, BackButtonReachesThePageAsMouseEventsThenGoesBack) {
  open("/first");
  open("/recorder");
  xdotool({"click", "8"});
  ASSERT_TRUE(await_messages(2));
  EXPECT_EQ(messages_, (std::vector<std::string>{"mousedown,3,8,200,100,1,false,false",
                                                 "mouseup,3,0,200,100,1,false,false"}));
  EXPECT_TRUE(wait_for_page(view(), server_.url("/first")));
}

TEST_F(SideButtons, PreventDefaultOnTheMouseupKeepsThePage) {
  open("/first");
  open("/recorder?prevent");
  xdotool({"click", "8"});
  ASSERT_TRUE(await_messages(2));
  run_for(500ms);
  EXPECT_EQ(uri(), server_.url("/recorder?prevent"));
}

TEST_F(SideButtons, BothHeldBackReleasedFirstReportsTheForwardButtonAlone) {
  open("/recorder");
  xdotool({"mousedown", "8", "mousedown", "9", "mouseup", "8", "mouseup", "9"});
  ASSERT_TRUE(await_messages(4));
  EXPECT_EQ(messages_, (std::vector<std::string>{
                           "mousedown,3,8,200,100,1,false,false", "mousedown,4,24,200,100,1,false,false",
                           "mouseup,3,16,200,100,1,false,false", "mouseup,4,0,200,100,1,false,false"}));
}

TEST_F(SideButtons, CoordinatesAreInPageUnitsAndModifiersAreReported) {
  open("/recorder");
  webkit_web_view_set_zoom_level(view(), 2.0);
  xdotool({"keydown", "ctrl", "click", "9", "keyup", "ctrl"});
  ASSERT_TRUE(await_messages(2));
  EXPECT_EQ(messages_[0], "mousedown,4,16,100,50,1,false,true");
}

TEST_F(SideButtons, OtherButtonsAreLeftToWebKit) {
  open("/recorder");
  xdotool({"click", "2"});
  ASSERT_TRUE(await_messages(2));
  EXPECT_EQ(messages_[0], "mousedown,1,4,200,100,1,true,false") << "not WebKit's own event";
}

TEST_F(GameViewTest, PageClosingTheViewLeavesTheWindowAndLaterLoadsAreHarmless) {
  server_.serve("/closer", {"<html><body>bye</body></html>"});
  open("/closer");
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window_));
  js("window.close(); 0");
  ASSERT_TRUE(run_until([&] {
    g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(box));
    return children == nullptr;
  })) << "the view is still there";
  EXPECT_TRUE(gtk_widget_get_visible(window_));
  game_view_->load_url(server_.url("/closer"));
  game_view_->load_html(render_offline_page(Language::English, PageState::Offline));
  run_for(300ms);
  EXPECT_EQ(server_.requests_for("/closer").size(), 1u);
}

// Runs one short life of a view on `data_directory` in a child process, like a program start.
int run_child(const std::string& url, const std::string& data_directory) {
  g_autofree gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  return run_command({self, "--view-child", url, data_directory}, 30s);
}

TEST_F(GameViewTest, CookiesAndLocalStorageSurviveARestart) {
  server_.serve("/set", {"<html><body><script>"
                         "localStorage.setItem('progress', 'level7');"
                         "window.ipc.postMessage('done');"
                         "</script></body></html>",
                         "text/html",
                         {{"Set-Cookie", "progress=level7; Max-Age=86400; Path=/"}}});
  server_.serve("/check", {"<html><body><script>"
                           "fetch('/report?storage=' + localStorage.getItem('progress'))"
                           ".then(function() { window.ipc.postMessage('done'); });"
                           "</script></body></html>"});
  server_.serve("/report", {"ok", "text/plain"});
  // The second directory is not valid UTF-8: the web engine gets it read as UTF-8.
  for (const std::string& name : {std::string("plain"), std::string("bad\xff\xfe")}) {
    SCOPED_TRACE(name);
    const std::string directory = (data_.path() / name / "tarvik-korvo").string();
    fs::create_directories(directory);
    const std::size_t reports = server_.requests_for("/report").size();
    ASSERT_EQ(run_child(server_.url("/set"), directory), 0);
    ASSERT_EQ(run_child(server_.url("/check"), directory), 0);

    auto checks = server_.requests_for("/check");
    ASSERT_FALSE(checks.empty());
    EXPECT_EQ(checks.back().headers["Cookie"], "progress=level7");
    const auto report = server_.requests_for("/report");
    ASSERT_EQ(report.size(), reports + 1);
    EXPECT_EQ(report.back().query, "storage=level7");

    std::ifstream cookie_file(utf8_lossy(directory) + "/cookies");
    std::stringstream cookies;
    cookies << cookie_file.rdbuf();
    EXPECT_NE(cookies.str().find("progress\tlevel7"), std::string::npos)
        << "no text cookie file: " << cookies.str();
  }
}

}  // namespace
