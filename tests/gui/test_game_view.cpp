// The game view with a real WebKit web view on the sandbox's display, against pages served on
// loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config.h"
#include "events/deferred_events.h"
#include "page/offline_page.h"
#include "rules/event_handler.h"
#include "ui/main_loop.h"
#include "view_fixture.h"

namespace {

namespace fs = std::filesystem;

// Forwards to the real view, noting what the handler asked it to load.
struct RecordingLoader final : ViewLoader {
  explicit RecordingLoader(GameView& view) : ViewLoader(view) {}
  void load_url(const std::string& url, Arrival arrival) override {
    urls.push_back(url);
    target.load_url(url, arrival);
  }
  std::vector<std::string> urls;
};

// Forwards to the real view, loading `stand_in` in place of the game's address (a page of the
// local server), and noting the game loads.
struct StandInLoader final : ViewLoader {
  StandInLoader(GameView& view, std::string game_stand_in)
      : ViewLoader(view), stand_in(std::move(game_stand_in)) {}
  void load_url(const std::string& url, Arrival arrival) override {
    if (url == GameUrl) ++game_loads;
    target.load_url(url == GameUrl ? stand_in : url, arrival);
  }
  void load_html(const std::string& html) override {
    page_loads.push_back(std::chrono::steady_clock::now());
    target.load_html(html);
  }
  std::string stand_in;
  int game_loads = 0;
  std::vector<std::chrono::steady_clock::time_point> page_loads;  // of the built-in page
};

// An address on loopback where nothing listens: a load fails at once.
std::string refused_url() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  (void)bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  (void)getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
}

// The rest of the program as the handler drives it: lines and restarts are noted; timers are
// real and end in `queue`.
struct RecordingServices final : LoopServices {
  void report(const std::string& line) override { lines.push_back(line); }
  std::optional<std::string> restart_checker(FirstCheck first) override {
    ++restarts;
    if (first == FirstCheck::AtOnce) ++probes;
    return std::nullopt;
  }
  void post_after(std::chrono::milliseconds delay, LoopEvent event) override {
    (void)DeferredEvents(queue).post_after(delay, std::move(event));
  }
  void check_now() override { ++checks_now; }
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  double random_fraction() override { return 0; }
  std::shared_ptr<EventQueue> queue = std::make_shared<EventQueue>();
  std::vector<std::string> lines;
  int restarts = 0;
  int probes = 0;  // restarts that check at once
  int checks_now = 0;
};

// Answers every request with the head of a page far longer than what follows, then hangs up: the
// connection drops mid-page. Each connection on a thread of its own, since the engine may open
// one it sends nothing on.
class DroppingServer {
 public:
  DroppingServer() {
    service_ = g_threaded_socket_service_new(4);
    port_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_), nullptr, nullptr);
    g_signal_connect(service_, "run", G_CALLBACK(on_run), nullptr);
    g_socket_service_start(service_);
  }
  ~DroppingServer() {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/game"; }

 private:
  static gboolean on_run(GThreadedSocketService*, GSocketConnection* connection, GObject*,
                         gpointer) {
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const gssize got = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1000000\r\n\r\n"
        "<html><body class='half'>" +
        std::string(4096, ' ');
    g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection)), head.data(),
                              head.size(), nullptr, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return TRUE;
  }
  GSocketService* service_ = nullptr;
  guint16 port_ = 0;
};

constexpr const char* kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 "
    "Safari/605.1.15 TarvikKorvoApp/1.0";

class GameViewTest : public ViewFixture {
 protected:
  // Loads `path` and waits for that load to finish: the view may be on the address already, and
  // the load before it may still end after this one was asked for (its end comes before this
  // one's start).
  void open(const std::string& path) {
    game_view_->load_url(server_.url(path), Arrival::ByThePage);
    struct Load {
      bool started = false, finished = false;
    } load;
    const gulong handler = g_signal_connect(
        view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, Load* seen) {
          if (event == WEBKIT_LOAD_STARTED) seen->started = true;
          if (event == WEBKIT_LOAD_FINISHED && seen->started) seen->finished = true;
        }),
        &load);
    const bool loaded = run_until([&] { return load.finished; }, 15s);
    g_signal_handler_disconnect(view(), handler);
    ASSERT_TRUE(loaded && wait_for_page(view(), server_.url(path))) << path;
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
  RecordingServices services_;
};

// The main loop's handler driving the view, as in the program: every event the view posts (and
// the page's "reload") goes through it. The game's address stands for a page of the local server.
class HandledView : public GameViewTest {
 protected:
  void SetUp() override {
    GameViewTest::SetUp();
    services_.queue = queue_;
    server_.serve("/game", {kGame});
    SetUpHandler();
  }
  // The handler drives the view the fixture built last.
  void SetUpHandler() {
    loader_.emplace(*game_view_, server_.url("/game"));
    hold_back_what_is_not_served(*game_view_);
  }

  // Hands the handler what is queued (and the page's reload requests), as the main loop would.
  void deliver() {
    for (const std::string& body : messages_) post_page_request(*queue_, body);
    delivered_.insert(delivered_.end(), messages_.begin(), messages_.end());
    messages_.clear();
    while (auto event = queue_->pop()) {
      if (const auto* app = std::get_if<LoopEvent::App>(&event->value)) {
        const auto* page = std::get_if<AppEvent::PageCommitted>(&app->event.value);
        if (page != nullptr && !page->built_in) web_commits_.push_back(page->uri);
      }
      LoopControl control;
      handle_loop_event(state_, *loader_, services_, *event, control);
    }
  }
  void post(AppEvent event) {
    (void)queue_->push(LoopEvent::App{std::move(event)});
    deliver();
  }
  // Four web process crashes within a minute: the crashed page.
  void crash_four_times() {
    const auto now = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) {
      post(AppEvent::WebProcessEnded{WebProcessExit::Crashed, now - std::chrono::seconds(3 - i)});
    }
  }
  // Runs the main context, the handler taking every event, until `done` or `timeout`.
  bool handled_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const bool met = run_until(
        [&] {
          deliver();
          return done();
        },
        timeout);
    deliver();  // what came while `done` looked (a script it ran turns the loop)
    return met;
  }
  void handled_for(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    handled_until([&] { return std::chrono::steady_clock::now() >= end; }, duration + 1s);
  }
  // The body class of the page on the view ("offline", "crashed"...), or "" for a web page.
  std::string page_class() { return js("document.body ? document.body.className : ''"); }

  // The game's host cannot be reached: a navigation to it fails, and the probe the handler asks
  // for then says so.
  void lose_the_game() {
    js("location.href = '" + std::string(kGameHostPage) + "'; 0");
    ASSERT_TRUE(handled_until([&] { return state_.verifying; }));
    post(AppEvent::Offline{});
    ASSERT_TRUE(handled_until([&] { return page_class() == "offline"; }));
  }

  // Back as a player asks for it, with the side button and then with Alt+Left; after each, the
  // built-in page of `page` must still be there.
  void expect_back_leads_nowhere(const std::string& page) {
    const std::string window = x_window_id(window_);
    ASSERT_TRUE(focus_window(window_));
    ASSERT_EQ(run_command({"xdotool", "mousemove", "--window", window, "300", "300"}), 0);
    for (const char* keys : {"click 8", "key alt+Left"}) {
      SCOPED_TRACE(keys);
      std::vector<std::string> argv = {"xdotool"};
      std::istringstream words(keys);
      for (std::string word; words >> word;) argv.push_back(word);
      ASSERT_EQ(run_command(argv), 0);
      handled_for(1000ms);
      EXPECT_EQ(page_class(), page);
      EXPECT_EQ(uri(), "about:blank");
    }
  }

  static constexpr const char* kGame =
      "<html><body class='game'>game<script>history.pushState({}, '', '?moved')</script></body>"
      "</html>";
  // A page of the game's own host, which cannot be reached from the sandbox.
  static constexpr const char* kGameHostPage = "https://" TK_EXPECTED_GAME_HOST "/level2";

  HandlerState state_;
  std::optional<StandInLoader> loader_;
  std::vector<std::string> web_commits_;  // every web page that committed, in order
  std::vector<std::string> delivered_;    // every page message, in order
};

TEST_F(GameViewTest, ShowsTheCheckingPageFirstAndSendsItsOwnUserAgent) {
  EXPECT_EQ(js("document.body.className"), "checking");
  EXPECT_EQ(js("document.querySelector('.dots').textContent"), "Connecting to the black hole");
  EXPECT_TRUE(gtk_widget_is_focus(GTK_WIDGET(view()))) << "keys would not reach the page";

  server_.serve("/game", {"<html><body>game</body></html>"});
  open("/game?src=desktop");
  ASSERT_EQ(server_.requests_for("/game").size(), 1u);
  EXPECT_EQ(server_.requests_for("/game")[0].headers.at("User-Agent"), kUserAgent);
  EXPECT_EQ(js("navigator.userAgent"), kUserAgent);
  EXPECT_EQ(js("!!document.createElement('canvas').getContext('webgl')"), "true");
}

TEST_F(GameViewTest, PageBridgeDeliversTheStringFormOfEachMessage) {
  js("window.ipc.postMessage('retry'); 0");  // from the built-in page
  server_.serve("/game", {"<html><body>game</body></html>"});
  open("/game");
  js("window.ipc.postMessage(5); window.ipc.postMessage({a: 1}); window.ipc.postMessage('retry'); "
     "0");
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

  const auto descriptor =
      "(function() { var d = Object.getOwnPropertyDescriptor(window, 'ipc');"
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
  server_.serve("/links",
                {"<html><body><a id='blank' target='_blank' href='/target'>t</a></body></html>"});
  server_.serve("/target", {"<html><body>target</body></html>"});
  open("/links");
  const int toplevels = static_cast<int>(g_list_length(gtk_window_list_toplevels()));
  HandlerState state;  // the main loop's decisions, with this view
  RecordingLoader loader(*game_view_);

  struct Case {
    const char* script;
    std::string posted;
    Arrival arrival;     // a script the test runs is taken for the player's doing
    std::string loaded;  // empty: nothing is loaded
  };
  const Case cases[] = {
      // A link with a target keeps no opener.
      {"document.getElementById('blank').click()", server_.url("/target"), Arrival::ByALink,
       server_.url("/target")},
      {"window.open('mailto:someone@example.test')", "mailto:someone@example.test",
       Arrival::ByThePage, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    open("/links");
    js(std::string(c.script) + "; 0");
    const std::vector<AppEvent> events = await_posted();
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], AppEvent(AppEvent::OpenUrl{c.posted, c.arrival}));
    loader.urls.clear();
    LoopControl control;
    handle_loop_event(state, loader, services_, LoopEvent::App{events[0]}, control);
    if (c.loaded.empty()) {
      EXPECT_TRUE(loader.urls.empty());
      EXPECT_EQ(uri(), server_.url("/links"));
    } else {
      EXPECT_EQ(loader.urls, std::vector<std::string>{c.loaded});
      EXPECT_TRUE(wait_for_page(view(), c.loaded));
    }
    EXPECT_EQ(static_cast<int>(g_list_length(gtk_window_list_toplevels())), toplevels);
  }
}

// A sign-in: the game opens a window that keeps its opener, the window sends the game a token and
// closes itself. It shows over the game, in the same window, and the game runs on beneath it.
TEST_F(HandledView, AWindowThePageKeepsShowsOverItAndBothTalkUntilItCloses) {
  server_.serve("/game", {"<html><body class='game'>game<script>"
                          "var loaded = Math.random(), popup = null;"
                          "function signIn() { popup = window.open('/signin'); }"
                          "addEventListener('message', function(e) {"
                          " window.ipc.postMessage('got ' + e.data);"
                          " if (e.data == 'token') popup.postMessage('thanks', '*');"
                          " if (e.data == 'bye') setTimeout(function() {"
                          "  window.ipc.postMessage('closed ' + popup.closed); }, 500); });"
                          "</script></body></html>"});
  server_.serve("/signin", {"<html><body class='signin'>sign in<script>"
                            "window.opener.postMessage('token', '*');"
                            "addEventListener('message', function(e) {"
                            " if (e.data != 'thanks') return;"
                            " window.opener.postMessage('bye', '*'); window.close(); });"
                            "</script></body></html>"});
  post(AppEvent::Online{});
  ASSERT_TRUE(handled_until([&] { return page_class() == "game"; }));
  const std::string loaded = js("loaded");
  const int toplevels = static_cast<int>(g_list_length(gtk_window_list_toplevels()));

  js("signIn(); 0");
  ASSERT_TRUE(handled_until([&] { return !state_.popups.empty(); })) << "no pop-up kept";
  WebKitWebView* popup = game_view_->popup_view(state_.popups.front().id);
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(popup)));
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(popup)), GTK_WIDGET(game_view_->stage()));
  EXPECT_TRUE(gtk_widget_has_focus(GTK_WIDGET(popup))) << "the keys would go to the game";
  EXPECT_EQ(static_cast<int>(g_list_length(gtk_window_list_toplevels())), toplevels);

  ASSERT_TRUE(handled_until([&] { return delivered_.size() >= 3; })) << delivered_.size();
  EXPECT_EQ(delivered_, (std::vector<std::string>{"got token", "got bye", "closed true"}));
  EXPECT_TRUE(state_.popups.empty());
  EXPECT_EQ(game_view_->popup_view(1), nullptr) << "the pop-up stays in the window";
  EXPECT_TRUE(gtk_widget_has_focus(GTK_WIDGET(view())));
  // The game's page is the one that opened it, never loaded again.
  EXPECT_EQ(js("loaded"), loaded);
  EXPECT_EQ(page_class(), "game");
}

// A window opened with nothing to tie it to its page ("noopener") loads in place, as a link.
TEST_F(HandledView, AWindowOpenedWithoutAnOpenerLoadsInPlace) {
  server_.serve("/target", {"<html><body class='target'>target</body></html>"});
  post(AppEvent::Online{});
  ASSERT_TRUE(handled_until([&] { return page_class() == "game"; }));
  js("window.open('" + server_.url("/target") + "', '_blank', 'noopener'); 0");
  ASSERT_TRUE(handled_until([&] { return page_class() == "target"; }));
  EXPECT_TRUE(state_.popups.empty());
  EXPECT_EQ(game_view_->popup_view(1), nullptr);
  EXPECT_EQ(uri(), server_.url("/target"));
}

TEST_F(GameViewTest, DownloadsAreCancelledBeforeAnythingIsWritten) {
  server_.serve("/links",
                {"<html><body><a id='file' href='/payload.bin' download>f</a></body></html>"});
  server_.serve("/payload.bin", {std::string(64 * 1024, 'x'),
                                 "application/octet-stream",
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
  for (const char* root : {g_get_home_dir(), "/tmp"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      EXPECT_EQ(entry.path().filename().string().find("payload"), std::string::npos)
          << entry.path();
    }
  }
}

// Reports every mousedown and mouseup as window's listener sees it once it has bubbled up: type,
// button, buttons, x, y, detail, trusted, modifiers (c, a, s, m for Ctrl, Alt, Shift, Meta), and
// the target, with "+" when the element #pad's own listener saw it first. With ?prevent=N it
// cancels the first N mouseups.
constexpr const char* kMouseRecorder = R"(<html><body style='height: 2000px; margin: 0'>
<div id='pad' style='position: absolute; left: 150px; top: 60px; width: 200px; height: 100px'>
</div><script>
var cancel = Number(new URLSearchParams(location.search).get('prevent') || 0);
['mousedown', 'mouseup'].forEach(function(type) {
  document.getElementById('pad').addEventListener(type, function(e) { e.seenByPad = true; });
  addEventListener(type, function(e) {
    var mods = (e.ctrlKey ? 'c' : '') + (e.altKey ? 'a' : '') + (e.shiftKey ? 's' : '') +
               (e.metaKey ? 'm' : '');
    window.ipc.postMessage([e.type, e.button, e.buttons, e.clientX, e.clientY, e.detail,
                            e.isTrusted, mods || '-',
                            (e.target.id || e.target.nodeName) + (e.seenByPad ? '+' : '')].join());
    if (type == 'mouseup' && cancel > 0) { cancel--; e.preventDefault(); }
  });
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

  // Real pointer events from the X server, at widget position (x, y).
  void xdotool(const std::vector<std::string>& actions, int x = 200, int y = 100) {
    std::vector<std::string> argv = {"xdotool",  "mousemove",       "--window",
                                     window_id_, std::to_string(x), std::to_string(y)};
    argv.insert(argv.end(), actions.begin(), actions.end());
    ASSERT_EQ(run_command(argv), 0);
  }

  std::string window_id_;
};

TEST_F(SideButtons, ThePageReceivesTheMouseEventsWebKitWouldSend) {
  struct Case {
    const char* name;
    double zoom;
    std::vector<std::string> actions;
    std::vector<std::string> messages;  // as kMouseRecorder reports them
  };
  const Case cases[] = {
      {"back click, on the element under the pointer, bubbling to window",
       1.0,
       {"click", "8"},
       {"mousedown,3,8,200,100,1,false,-,pad+", "mouseup,3,0,200,100,1,false,-,pad+"}},
      {"double click: counted like WebKit's own buttons",
       1.0,
       {"click", "--repeat", "2", "--delay", "80", "8"},
       {"mousedown,3,8,200,100,1,false,-,pad+", "mouseup,3,0,200,100,1,false,-,pad+",
        "mousedown,3,8,200,100,2,false,-,pad+", "mouseup,3,0,200,100,2,false,-,pad+"}},
      {"both held, back released first",
       1.0,
       {"mousedown", "8", "mousedown", "9", "mouseup", "8", "mouseup", "9"},
       {"mousedown,3,8,200,100,1,false,-,pad+", "mousedown,4,24,200,100,1,false,-,pad+",
        "mouseup,3,16,200,100,1,false,-,pad+", "mouseup,4,0,200,100,1,false,-,pad+"}},
      {"page zoomed to 2: CSS pixels, so beside the element",
       2.0,
       {"click", "9"},
       {"mousedown,4,16,100,50,1,false,-,BODY", "mouseup,4,0,100,50,1,false,-,BODY"}},
      {"Ctrl held",
       1.0,
       {"keydown", "ctrl", "click", "9", "keyup", "ctrl"},
       {"mousedown,4,16,200,100,1,false,c,pad+", "mouseup,4,0,200,100,1,false,c,pad+"}},
      {"Alt held",
       1.0,
       {"keydown", "alt", "click", "9", "keyup", "alt"},
       {"mousedown,4,16,200,100,1,false,a,pad+", "mouseup,4,0,200,100,1,false,a,pad+"}},
      {"Shift held",
       1.0,
       {"keydown", "shift", "click", "9", "keyup", "shift"},
       {"mousedown,4,16,200,100,1,false,s,pad+", "mouseup,4,0,200,100,1,false,s,pad+"}},
      {"Super held: the page's Meta",
       1.0,
       {"keydown", "super", "click", "9", "keyup", "super"},
       {"mousedown,4,16,200,100,1,false,m,pad+", "mouseup,4,0,200,100,1,false,m,pad+"}},
      {"middle button: WebKit's own events",
       1.0,
       {"click", "2"},
       {"mousedown,1,4,200,100,1,true,-,pad+", "mouseup,1,0,200,100,1,true,-,pad+"}},
  };
  gint double_click_ms = 0;
  g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &double_click_ms, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Apart from the last case's clicks, so that GTK's double-click time does not join them.
    run_for(std::chrono::milliseconds(double_click_ms + 100));
    open("/recorder?prevent=9");  // no mouseup moves through history here
    webkit_web_view_set_zoom_level(view(), c.zoom);
    messages_.clear();
    xdotool(c.actions);
    ASSERT_TRUE(await_messages(c.messages.size()));
    EXPECT_EQ(messages_, c.messages);
  }
}

TEST_F(SideButtons, MouseupsGoBackAndForwardUnlessThePageCancelsThem) {
  open("/first");
  open("/recorder?prevent=2");
  // A cancelled double click leaves the page: the click after it still reaches the recorder.
  xdotool({"click", "--repeat", "2", "--delay", "80", "8"});
  ASSERT_TRUE(await_messages(4));
  xdotool({"click", "8"}, 300, 200);  // elsewhere: a new single click
  ASSERT_TRUE(await_messages(6)) << "a cancelled mouseup went back";
  EXPECT_EQ(messages_[5], "mouseup,3,0,300,200,1,false,-,BODY");
  EXPECT_TRUE(wait_for_page(view(), server_.url("/first")));
  xdotool({"click", "9"});
  EXPECT_TRUE(wait_for_page(view(), server_.url("/recorder?prevent=2")));
}

TEST_F(GameViewTest, PageClosingTheViewLeavesTheWindowAndLaterLoadsAreHarmless) {
  server_.serve("/closer", {"<html><body>bye</body></html>"});
  open("/closer");
  GtkWidget* stage = GTK_WIDGET(game_view_->stage());
  js("window.close(); 0");
  ASSERT_TRUE(run_until([&] { return gtk_bin_get_child(GTK_BIN(stage)) == nullptr; }))
      << "the view is still there";
  // Loads after that must be harmless: nothing comes back, the window stays.
  game_view_->load_url(server_.url("/closer"), Arrival::ByThePage);
  game_view_->load_html(render_offline_page(Language::English, PageState::Offline));
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(stage)), nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(window_));
}

TEST_F(GameViewTest, AKilledWebProcessIsReportedAndTheHandlerBringsThePageBack) {
  HandlerState state;  // the checking page, as the fixture shows it
  const std::vector<pid_t> before = web_processes();
  ASSERT_FALSE(before.empty());
  const auto killed = std::chrono::steady_clock::now();
  for (pid_t pid : before) kill(pid, SIGKILL);  // as the out-of-memory killer would
  std::vector<AppEvent> events = await_posted();
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.size(), 1u);
  const auto* ended = std::get_if<AppEvent::WebProcessEnded>(&events[0].value);
  ASSERT_NE(ended, nullptr);
  EXPECT_EQ(ended->reason, WebProcessExit::Crashed);
  // When it was noticed, for the crash guard's minute.
  EXPECT_GE(ended->time, killed);
  EXPECT_LE(ended->time, std::chrono::steady_clock::now());

  LoopControl control;
  handle_loop_event(state, *game_view_, services_, LoopEvent::App{events[0]}, control);
  EXPECT_EQ(services_.lines,
            std::vector<std::string>{"tarvik-korvo: web process crashed; showing the page again"});
  ASSERT_TRUE(run_until([&] { return js("document.body.className") == "checking"; }));
  for (pid_t pid : web_processes()) {
    EXPECT_EQ(std::find(before.begin(), before.end(), pid), before.end()) << "not a new process";
  }

  // Ending it through the API is reported as such (the handler ignores it).
  webkit_web_view_terminate_web_process(view());
  events = await_posted();
  ASSERT_FALSE(events.empty());
  ASSERT_NE(std::get_if<AppEvent::WebProcessEnded>(&events[0].value), nullptr);
  EXPECT_EQ(std::get<AppEvent::WebProcessEnded>(events[0].value).reason,
            WebProcessExit::TerminatedByApi);
}

TEST_F(GameViewTest, EveryCommittedLoadIsReportedAsTheBuiltInPageOrAWebPageWithItsAddress) {
  server_.serve("/first", {"<html><body>first</body></html>"});
  server_.serve("/second", {"<html><body><script>history.pushState({}, '', '?same')</script>"
                            "</body></html>"});
  DroppingServer dropping;
  (void)posted(true);
  struct Step {
    const char* name;
    std::function<void()> act;
    std::vector<AppEvent> expected;  // the page reports: committed, then loaded whole
  };
  const Step steps[] = {
      {"the built-in page",
       [&] { game_view_->load_html(render_offline_page(Language::English, PageState::Offline)); },
       {AppEvent::PageCommitted{"about:blank", true}, AppEvent::PageLoaded{true}}},
      {"a web page",
       [&] { game_view_->load_url(server_.url("/first"), Arrival::ByThePage); },
       {AppEvent::PageCommitted{server_.url("/first"), false}, AppEvent::PageLoaded{false}}},
      {"one that changes its address itself: one commit",
       [&] { js("location.href = '/second'; 0"); },
       {AppEvent::PageCommitted{server_.url("/second"), false}, AppEvent::PageLoaded{false}}},
      {"a load that fails: none",
       [&] { game_view_->load_url(refused_url(), Arrival::ByThePage); },
       {}},
      {"one that breaks off after it committed: not loaded",
       [&] { game_view_->load_url(dropping.url(), Arrival::ByThePage); },
       {AppEvent::PageCommitted{dropping.url(), false}}},
      {"back in history",
       [&] { js("history.go(-3); 0"); },
       {AppEvent::PageCommitted{server_.url("/first"), false, false, Arrival::Revisit},
        AppEvent::PageLoaded{false}}},
      {"a page going to about:blank on its own is not the built-in page",
       [&] { js("location.href = 'about:blank'; 0"); },
       {AppEvent::PageCommitted{"about:blank", false}, AppEvent::PageLoaded{false}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    std::vector<AppEvent> pages;
    auto collect = [&] {
      for (auto& event : posted(true)) {
        if (!std::holds_alternative<AppEvent::LoadFailed>(event.value)) pages.push_back(event);
      }
    };
    run_until(
        [&] {
          collect();
          return !step.expected.empty() && pages.size() >= step.expected.size();
        },
        step.expected.empty() ? 1000ms : 10000ms);
    run_for(300ms);  // nothing more
    collect();
    EXPECT_EQ(pages, step.expected);
  }
}

TEST_F(HandledView, TheOfflinePageMovesNowhereInHistoryAndOnlyTheGameEndsIt) {
  post(AppEvent::Online{});
  ASSERT_TRUE(
      handled_until([&] { return page_class() == "game" && state_.screen == Screen::Game; }));
  // The game has two history entries; a link to the game's own host fails (no name service here).
  lose_the_game();
  EXPECT_EQ(state_.screen, Screen::Offline);

  // Back leads nowhere: the offline page stays until the game is back.
  expect_back_leads_nowhere("offline");
  EXPECT_EQ(state_.screen, Screen::Offline);
  const int game_loads = loader_->game_loads;
  post(AppEvent::Online{});
  EXPECT_TRUE(handled_until([&] { return page_class() == "game"; }));
  EXPECT_EQ(loader_->game_loads, game_loads + 1);

  // A web page that arrives any other way (a script, a link of an old page) ends the offline
  // page as well: the host's answer later must not replace it with the start address.
  lose_the_game();
  server_.serve("/elsewhere", {"<html><body class='elsewhere'></body></html>"});
  game_view_->load_url(server_.url("/elsewhere"), Arrival::ByThePage);
  ASSERT_TRUE(handled_until([&] { return page_class() == "elsewhere"; }));
  EXPECT_EQ(state_.screen, Screen::Game);
  post(AppEvent::Online{});
  handled_for(500ms);
  EXPECT_EQ(loader_->game_loads, game_loads + 1);
  EXPECT_EQ(page_class(), "elsewhere");
}

TEST_F(HandledView, TheCrashedPageIsModalAndComesBackAfterItsOwnCrashes) {
  post(AppEvent::Online{});
  ASSERT_TRUE(handled_until([&] { return page_class() == "game"; }));
  crash_four_times();
  ASSERT_TRUE(handled_until([&] { return page_class() == "crashed"; }));
  expect_back_leads_nowhere("crashed");
  EXPECT_EQ(state_.screen, Screen::Crashed);

  // Its own web process dies, twice in a row (a graphics driver that kills every one): it is
  // shown again each time, and not twice within a second.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::size_t shown = loader_->page_loads.size();
    const std::vector<pid_t> before = web_processes();
    ASSERT_FALSE(before.empty());
    for (pid_t pid : before) kill(pid, SIGKILL);
    EXPECT_TRUE(handled_until([&] { return loader_->page_loads.size() > shown; }, 5s))
        << "not shown again";
    EXPECT_TRUE(handled_until([&] { return page_class() == "crashed"; }, 5s));
  }
  const auto& loads = loader_->page_loads;
  ASSERT_GE(loads.size(), 3u);
  EXPECT_GE(loads[loads.size() - 1] - loads[loads.size() - 2], 950ms);
  EXPECT_EQ(std::count(services_.lines.begin(), services_.lines.end(),
                       "tarvik-korvo: web process crashed; showing the page again"),
            1);

  const int game_loads = loader_->game_loads;
  js("document.querySelector('button').click(); 0");
  EXPECT_TRUE(handled_until([&] { return page_class() == "game"; }));
  EXPECT_EQ(loader_->game_loads, game_loads + 1);
}

TEST_F(HandledView, AServerErrorWhileTheGameLoadsIsNeverShownAndTheGameComesOnceServed) {
  server_.serve("/game", {"<html><body class='down'>503 Service Unavailable</body></html>",
                          "text/html; charset=utf-8",
                          {},
                          503});
  post(AppEvent::Online{});
  ASSERT_TRUE(handled_until([&] { return state_.screen == Screen::Offline; }));
  EXPECT_TRUE(handled_until([&] { return page_class() == "offline"; }));
  EXPECT_EQ(web_commits_, std::vector<std::string>{}) << "the server's error page was shown";
  EXPECT_EQ(services_.restarts, 1);
  EXPECT_EQ(services_.lines, std::vector<std::string>{"tarvik-korvo: page failed to load (the "
                                                      "server answered 503); waiting for the game "
                                                      "host again"});

  // A 404 is the server's answer for the player: shown, as a browser would.
  server_.serve("/game", {"<html><body class='gone'>404 Not Found</body></html>",
                          "text/html; charset=utf-8",
                          {},
                          404});
  post(AppEvent::Online{});
  // Its class shows as soon as it is parsed; the handler hears of it once it has loaded.
  EXPECT_TRUE(handled_until([&] { return page_class() == "gone" && services_.lines.size() > 1; }));
  EXPECT_EQ(state_.screen, Screen::Game);
  EXPECT_EQ(services_.lines.back(), "tarvik-korvo: the game loaded again after 1 failed page load");
}

TEST_F(HandledView, AServerErrorAnsweringTheGamesOwnReloadIsNeverShownEither) {
  post(AppEvent::Online{});
  ASSERT_TRUE(handled_until([&] { return page_class() == "game" && uri().ends_with("?moved"); }));
  const std::size_t commits = web_commits_.size();
  // The back end goes down; the game reloads itself where it moved to (not its start address).
  server_.serve("/game", {"<html><body class='down'>502 Bad Gateway</body></html>",
                          "text/html; charset=utf-8",
                          {},
                          502});
  js("location.reload(); 0");
  EXPECT_TRUE(handled_until([&] { return page_class() == "offline"; }));
  EXPECT_EQ(web_commits_.size(), commits) << "the server's error page was shown";
  EXPECT_EQ(services_.restarts, 1);
  // Served again: the game comes by itself.
  server_.serve("/game", {kGame});
  post(AppEvent::Online{});
  EXPECT_TRUE(handled_until([&] { return page_class() == "game"; }));
}

TEST_F(HandledView, ADeadLinkLeavesTheGameUnlessAProbeSaysTheGamesHostIsGone) {
  post(AppEvent::Online{});
  ASSERT_TRUE(
      handled_until([&] { return page_class() == "game" && state_.screen == Screen::Game; }));
  const std::string game = uri();
  // A link, a new window loaded in place, and a page of the game's own host that cannot be had:
  // each time the host is probed, and while it answers the game stays, whatever the name.
  int round = 0;
  for (const std::string& how :
       {"location.href = '" + refused_url() + "'; 0",
        "var a = document.createElement('a'); a.href = '" + refused_url() +
            "'; a.target = '_blank'; document.body.append(a); a.click(); 0",
        "location.href = '" + std::string(kGameHostPage) + "'; 0"}) {
    SCOPED_TRACE(how);
    js(how);
    EXPECT_TRUE(handled_until([&] { return services_.probes == round + 1; })) << "no probe";
    post(AppEvent::Online{});  // the probe's verdict: the host answers
    handled_for(500ms);
    EXPECT_EQ(page_class(), "game");
    EXPECT_EQ(uri(), game);
    EXPECT_EQ(state_.screen, Screen::Game);
    ++round;
  }
  EXPECT_EQ(services_.lines, std::vector<std::string>{});
  EXPECT_EQ(loader_->page_loads.size(), 0u) << "the built-in page came back";

  // The host cannot be reached: the game is gone, the built-in page waits for it.
  js("location.href = '" + refused_url() + "'; 0");
  ASSERT_TRUE(handled_until([&] { return state_.verifying; }));
  post(AppEvent::Offline{});
  EXPECT_TRUE(handled_until([&] { return page_class() == "offline"; }));
  EXPECT_EQ(state_.screen, Screen::Offline);
  EXPECT_EQ(services_.lines.size(), 1u);
}

// The visible menu the web engine popped up, if any.
GtkMenu* open_menu() {
  GtkMenu* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
    if (GTK_IS_MENU(child) && gtk_widget_get_mapped(child)) found = GTK_MENU(child);
  }
  g_list_free(windows);
  return found;
}

// The labels of a menu's entries, without their mnemonics.
std::vector<std::string> menu_labels(GtkMenu* menu) {
  std::vector<std::string> labels;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* item = children; item != nullptr; item = item->next) {
    if (!GTK_IS_MENU_ITEM(item->data) || GTK_IS_SEPARATOR_MENU_ITEM(item->data)) continue;
    std::string label = gtk_menu_item_get_label(GTK_MENU_ITEM(item->data));
    std::erase(label, '_');
    labels.push_back(label);
  }
  g_list_free(children);
  return labels;
}

// Where an entry of the menu is on the screen (its middle), by its label.
std::optional<std::pair<int, int>> menu_entry_at(GtkMenu* menu, const std::string& wanted) {
  std::optional<std::pair<int, int>> place;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* item = children; item != nullptr; item = item->next) {
    if (!GTK_IS_MENU_ITEM(item->data) || GTK_IS_SEPARATOR_MENU_ITEM(item->data)) continue;
    std::string label = gtk_menu_item_get_label(GTK_MENU_ITEM(item->data));
    std::erase(label, '_');
    if (label != wanted) continue;
    GtkWidget* entry = GTK_WIDGET(item->data);
    GtkWidget* top = gtk_widget_get_toplevel(entry);
    int x = 0, y = 0, left = 0, top_y = 0;
    gtk_widget_translate_coordinates(entry, top, 0, 0, &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(top), &left, &top_y);
    GtkAllocation box;
    gtk_widget_get_allocation(entry, &box);
    place = std::pair{left + x + box.width / 2, top_y + y + box.height / 2};
  }
  g_list_free(children);
  return place;
}

TEST_F(HandledView, TheEnginesMenuOffersNothingThatTakesTheGameAway) {
  WindowManager window_manager;
  const std::string window = x_window_id(window_);
  auto right_click = [&](int x, int y) {
    ASSERT_EQ(run_command({"xdotool", "mousemove", "--window", window, std::to_string(x),
                           std::to_string(y), "click", "3"}),
              0);
    handled_for(700ms);
  };
  post(AppEvent::Offline{});
  ASSERT_TRUE(handled_until([&] { return page_class() == "offline"; }));
  ASSERT_TRUE(focus_window(window_));

  // "No internet": no menu at all. The player tries the menu's last entry (Reload) by keys.
  right_click(300, 300);
  EXPECT_EQ(open_menu(), nullptr) << "a menu on the built-in page";
  ASSERT_EQ(run_command({"xdotool", "key", "Up", "Return"}), 0);
  handled_for(700ms);
  EXPECT_EQ(page_class(), "offline");
  EXPECT_EQ(state_.screen, Screen::Offline);
  EXPECT_EQ(web_commits_, std::vector<std::string>{});
  // Should the engine reload the page all the same, the handler loads its own page again.
  webkit_web_view_reload(view());
  EXPECT_TRUE(handled_until([&] { return loader_->page_loads.size() == 2; }));
  EXPECT_TRUE(handled_until([&] { return page_class() == "offline"; }));
  EXPECT_EQ(state_.screen, Screen::Offline);

  // The network is back: the game comes by itself.
  server_.serve("/game", {"<html><body class='game' style='margin: 0'>"
                          "<a id='link' href='/elsewhere' style='position: absolute; left: 20px;"
                          " top: 20px; font-size: 40px'>NEXT</a>"
                          "<input id='field' value='level seven' style='position: absolute;"
                          " left: 20px; top: 200px; width: 300px; height: 40px'>"
                          "<script>addEventListener('contextmenu', function(e) {"
                          " window.ipc.postMessage('contextmenu ' + (e.target.id || 'page')) })"
                          "</script></body></html>"});
  post(AppEvent::Online{});
  ASSERT_TRUE(handled_until([&] { return page_class() == "game"; }));
  const std::string game = uri();
  // Nothing that navigates, opens a window or saves: on the page and on a link, no menu is left;
  // the game gets its own right-clicks all the same.
  right_click(600, 500);
  EXPECT_EQ(open_menu(), nullptr) << "a menu on the game's page";
  right_click(40, 45);
  EXPECT_EQ(open_menu(), nullptr) << "a menu on a link";
  // In a text field, editing stays; the player picks Select All.
  right_click(100, 220);
  GtkMenu* menu = open_menu();
  ASSERT_NE(menu, nullptr) << "no menu in a text field";
  const std::vector<std::string> labels = menu_labels(menu);
  for (const char* kept : {"Cut", "Copy", "Paste", "Delete", "Select All"}) {
    EXPECT_NE(std::find(labels.begin(), labels.end(), kept), labels.end()) << kept;
  }
  for (const std::string& label : labels) {
    for (const char* gone : {"Back", "Forward", "Stop", "Reload", "Open", "Download", "Inspect"}) {
      EXPECT_EQ(label.find(gone), std::string::npos) << label;
    }
  }
  const auto select_all = menu_entry_at(menu, "Select All");
  ASSERT_TRUE(select_all.has_value());
  ASSERT_EQ(run_command({"xdotool", "mousemove", std::to_string(select_all->first),
                         std::to_string(select_all->second), "click", "1"}),
            0);
  EXPECT_TRUE(handled_until([&] {
    return js("var f = document.getElementById('field');"
              " f.selectionStart + '-' + f.selectionEnd") == "0-11";
  })) << "Select All did nothing";
  EXPECT_EQ(open_menu(), nullptr);
  EXPECT_EQ(uri(), game);
  EXPECT_EQ(state_.screen, Screen::Game);
  EXPECT_EQ(delivered_, (std::vector<std::string>{"contextmenu page", "contextmenu link",
                                                  "contextmenu field"}));
}

TEST_F(HandledView, TheGamesLoadStoppedWithNothingInItsPlaceDoesNotStrandThePlayer) {
  server_.hang("/hangs");
  loader_->stand_in = server_.url("/hangs");
  post(AppEvent::Online{});
  ASSERT_TRUE(handled_until([&] { return !server_.requests_for("/hangs").empty(); }));
  // Replaced by a load the handler asked for: that one decides.
  server_.serve("/elsewhere", {"<html><body class='elsewhere'></body></html>"});
  post(AppEvent::OpenUrl{server_.url("/elsewhere")});
  EXPECT_TRUE(handled_until([&] { return page_class() == "elsewhere"; }));
  EXPECT_EQ(state_.screen, Screen::Game);
  EXPECT_EQ(services_.restarts, 0);

  // Stopped while the game loads over the built-in page: the offline page, and the checker.
  state_ = HandlerState{};
  post(AppEvent::Offline{});
  ASSERT_TRUE(handled_until([&] { return page_class() == "offline"; }));
  post(AppEvent::Online{});
  ASSERT_TRUE(handled_until([&] { return server_.requests_for("/hangs").size() == 2; }));
  webkit_web_view_stop_loading(view());
  EXPECT_TRUE(handled_until([&] { return services_.restarts == 1; })) << "left loading";
  EXPECT_EQ(state_.screen, Screen::Offline);
  EXPECT_EQ(page_class(), "offline");
  EXPECT_EQ(services_.lines, std::vector<std::string>{"tarvik-korvo: page failed to load (Load "
                                                      "request cancelled); waiting for the game "
                                                      "host again"});
}

// Loads the handler asked for that never start (a move to a fragment of the page on screen, a
// load replaced by the next before it began) leave nothing behind: a later load of the game that
// is stopped is still told from one that was replaced.
TEST_F(HandledView, AStoppedLoadOfTheGameIsToldApartAfterLoadsThatNeverStarted) {
  post(AppEvent::Online{});
  ASSERT_TRUE(handled_until([&] { return page_class() == "game"; }));
  const std::string on_screen = uri();
  post(AppEvent::OpenUrl{on_screen + "#level2"});
  ASSERT_TRUE(handled_until([&] { return uri() == on_screen + "#level2"; }));
  server_.hang("/hangs");
  loader_->stand_in = server_.url("/hangs");
  // The game again (as after a crash), its load stopped with nothing in its place.
  post(AppEvent::WebProcessEnded{WebProcessExit::Crashed, std::chrono::steady_clock::now()});
  ASSERT_TRUE(handled_until([&] { return !server_.requests_for("/hangs").empty(); }));
  webkit_web_view_stop_loading(view());
  EXPECT_TRUE(handled_until([&] { return services_.restarts == 1; })) << "left loading";
  EXPECT_EQ(state_.screen, Screen::Offline);
  EXPECT_TRUE(handled_until([&] { return page_class() == "offline"; }));

  // The built-in page asked for and replaced by the game's load before it began.
  game_view_->load_html("<html><body class='never'></body></html>");
  post(AppEvent::Online{});
  ASSERT_TRUE(handled_until([&] { return server_.requests_for("/hangs").size() == 2; }));
  webkit_web_view_stop_loading(view());
  EXPECT_TRUE(handled_until([&] { return services_.restarts == 2; })) << "left loading";
  EXPECT_EQ(state_.screen, Screen::Offline);
  EXPECT_TRUE(handled_until([&] { return page_class() == "offline"; }));
}

// Nothing waits on the built-in page: with its load held back (it never commits), the game is
// asked for once the probe answers.
TEST_F(HandledView, TheGamesLoadWaitsOnNothingOfTheBuiltInPage) {
  struct HeldBack final : ViewLoader {
    explicit HeldBack(StandInLoader& game) : ViewLoader(game.target), stand_in(game) {}
    void load_url(const std::string& url, Arrival arrival) override {
      stand_in.load_url(url, arrival);
    }
    void load_html(const std::string&) override { ++held; }
    StandInLoader& stand_in;
    int held = 0;
  } held_back(*loader_);
  state_ = HandlerState{};
  // Offline, then the probe answers: the built-in page's loads go nowhere, the game's goes.
  for (const AppEvent& event : {AppEvent(AppEvent::Offline{}), AppEvent(AppEvent::Online{})}) {
    (void)queue_->push(LoopEvent::App{event});
    while (auto queued = queue_->pop()) {
      LoopControl control;
      handle_loop_event(state_, held_back, services_, *queued, control);
    }
  }
  EXPECT_EQ(held_back.held, 1);
  EXPECT_EQ(loader_->game_loads, 1);
  EXPECT_TRUE(handled_until([&] { return page_class() == "game"; }));
}

TEST_F(HandledView, TheCrashedPageTakesOnlyAPressMadeOnceItIsOnScreen) {
  post(AppEvent::Online{});
  ASSERT_TRUE(handled_until([&] { return page_class() == "game"; }));
  crash_four_times();
  ASSERT_EQ(state_.screen, Screen::Crashed);
  // The player presses A to jump just as the game goes: meant for the game.
  const int game_loads = loader_->game_loads;
  (void)queue_->push(LoopEvent::PadConfirm{std::chrono::steady_clock::now()});
  deliver();
  EXPECT_EQ(loader_->game_loads, game_loads);
  EXPECT_EQ(state_.screen, Screen::Crashed);
  ASSERT_TRUE(handled_until([&] { return state_.crashed_page_on_screen.has_value(); }));
  EXPECT_EQ(page_class(), "crashed");
  // Pressed before it was on screen, handled after: still not for this page.
  (void)queue_->push(LoopEvent::PadConfirm{*state_.crashed_page_on_screen - 1ms});
  deliver();
  EXPECT_EQ(loader_->game_loads, game_loads);
  (void)queue_->push(LoopEvent::PadConfirm{std::chrono::steady_clock::now()});
  deliver();
  EXPECT_EQ(loader_->game_loads, game_loads + 1);
  EXPECT_TRUE(handled_until([&] { return page_class() == "game"; }));
}

TEST_F(HandledView, WhenTheGamesFirstLoadEndsWithoutAPageThePlayerIsNotLeftThere) {
  DroppingServer dropping;
  server_.serve("/download", {"PAYLOAD",
                              "application/octet-stream",
                              {{"Content-Disposition", "attachment; filename=game.bin"}}});
  server_.serve("/unshown", {"\x01\x02", "application/x-tk-unknown"});
  struct Case {
    const char* name;
    std::string address;
  };
  const Case cases[] = {
      {"a download", server_.url("/download")},
      {"a type the engine will not show", server_.url("/unshown")},
      {"the connection drops after the page began", dropping.url()},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    loader_->stand_in = c.address;
    post(AppEvent::Online{});
    // Each time the built-in page, and the checker looks for the game again.
    EXPECT_TRUE(handled_until([&] { return services_.restarts == round; }, 15s))
        << "nothing followed the failed load";
    EXPECT_EQ(state_.screen, Screen::Offline);
    EXPECT_TRUE(handled_until([&] { return page_class() == "offline"; }));
  }
  // The game comes by itself once it is served.
  loader_->stand_in = server_.url("/game");
  post(AppEvent::Online{});
  EXPECT_TRUE(handled_until([&] { return page_class() == "game"; }));
}

TEST_F(HandledView, AGameThatLeaksIsEndedAtTheMemoryBoundAndComesBack) {
  // A small bound, looked at every second, in place of the machine's.
  build(Language::English, std::nullopt,
        MemoryBound{
            .limit_mib = 700, .conservative = 0.8, .strict = 0.9, .kill = 1.0, .poll_seconds = 1});
  SetUpHandler();
  // Takes 64 MiB more every 100 ms, 64 times at most (4 GiB), and keeps it.
  server_.serve("/game", {"<html><body class='game'><script>var kept = [], steps = 0;"
                          "var grow = setInterval(function() { if (++steps > 64) return"
                          " clearInterval(grow); var block = new Uint8Array(64 << 20);"
                          " block.fill(steps); kept.push(block); }, 100);</script></body></html>"});
  post(AppEvent::Online{});
  ASSERT_TRUE(handled_until([&] { return page_class() == "game"; }));
  server_.serve("/game", {kGame});  // the next load of the game is a calm one
  EXPECT_TRUE(handled_until([&] { return loader_->game_loads == 2; }, 30s))
      << "the leaking game was not ended";
  EXPECT_TRUE(handled_until([&] { return page_class() == "game"; }));
  EXPECT_EQ(services_.lines, std::vector<std::string>{"tarvik-korvo: web process exceeded its "
                                                      "memory limit; loading the game again"});
  EXPECT_EQ(state_.screen, Screen::Game);
}

TEST_F(HandledView, AWebProcessThatDiesInThePagesFullScreenLeavesAWindowThatF11Controls) {
  // On the CPU path, whatever this machine's: the new view must keep what that path sets.
  build(Language::English, RenderPath::Cpu);
  SetUpHandler();
  WindowManager window_manager;
  connect_window_keys(MainWindow{window_, gtk_bin_get_child(GTK_BIN(window_))}, *game_view_);
  auto fullscreen = [&] { return window_fullscreen(); };
  post(AppEvent::Online{});
  ASSERT_TRUE(handled_until([&] { return page_class() == "game"; }));
  js("document.documentElement.requestFullscreen(); 0");
  ASSERT_TRUE(handled_until([&] { return game_view_->page_fullscreen() && fullscreen(); }));
  WebKitWebView* stuck = view();
  const std::vector<pid_t> before = web_processes();
  for (pid_t pid : before) kill(pid, SIGKILL);
  ASSERT_TRUE(
      handled_until([&] { return web_processes() != before && page_class() == "game"; }, 10s));
  EXPECT_FALSE(game_view_->page_fullscreen());
  // A new view took the stuck one's place, with everything the first was given.
  EXPECT_NE(view(), stuck);
  WebKitSettings* settings = webkit_web_view_get_settings(view());
  EXPECT_STREQ(webkit_settings_get_user_agent(settings), kUserAgent);
  EXPECT_EQ(server_.requests_for("/game").back().headers["User-Agent"], kUserAgent);
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings),
            webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(stuck)));
  EXPECT_TRUE(webkit_settings_get_enable_webgl(settings));
  EXPECT_TRUE(webkit_settings_get_enable_webaudio(settings));
  EXPECT_EQ(js("typeof window.ipc.postMessage"), "function") << "the page bridge";
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  EXPECT_EQ(js("document.createElement('canvas').getContext('webgl').getParameter(0x8872)"), "8")
      << "the texture-unit answer";
  js("window.ipc.postMessage('still heard'); 0");
  EXPECT_TRUE(run_until([&] {
    return std::find(messages_.begin(), messages_.end(), "still heard") != messages_.end();
  })) << "the message handler";
  EXPECT_TRUE(handled_until([&] { return !fullscreen(); }, 5s)) << "left full screen";
  // F11 is the window's again.
  const std::string window = x_window_id(window_);
  expect_f11_round_trip();
  // And the game can have its own full screen again, which Escape leaves.
  js("document.documentElement.requestFullscreen().then(function() {"
     " window.ipc.postMessage('entered') }, function(e) { window.ipc.postMessage(e.name) }); 0");
  EXPECT_TRUE(run_until([&] { return !messages_.empty(); }));
  EXPECT_EQ(messages_, std::vector<std::string>{"entered"});
  EXPECT_TRUE(handled_until([&] { return game_view_->page_fullscreen() && fullscreen(); }, 5s));
  ASSERT_EQ(run_command({"xdotool", "key", "Escape"}), 0);
  EXPECT_TRUE(handled_until([&] { return !game_view_->page_fullscreen() && !fullscreen(); }, 5s));
  EXPECT_TRUE(gtk_widget_has_focus(GTK_WIDGET(view())));
  loader_.reset();
  keep_view_alive();  // it has been in full screen
}

TEST_F(GameViewTest, TheEngineCallbacksTellTheMainLoopWhatHappenedAndWhatToShow) {
  // How the web process ended: the fixture can crash it and end it through the API (above); the
  // memory limit only reaches the callback with a made-up reason.
  struct Ending {
    WebKitWebProcessTerminationReason reason;
    WebProcessExit expected;
  };
  for (const Ending& ending :
       {Ending{WEBKIT_WEB_PROCESS_CRASHED, WebProcessExit::Crashed},
        Ending{WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT, WebProcessExit::ExceededMemoryLimit},
        Ending{WEBKIT_WEB_PROCESS_TERMINATED_BY_API, WebProcessExit::TerminatedByApi}}) {
    SCOPED_TRACE(static_cast<int>(ending.reason));
    const auto before = std::chrono::steady_clock::now();
    g_signal_emit_by_name(view(), "web-process-terminated", ending.reason);
    const auto after = std::chrono::steady_clock::now();
    const std::vector<AppEvent> events = posted();
    ASSERT_EQ(events.size(), 1u);
    const auto* ended = std::get_if<AppEvent::WebProcessEnded>(&events[0].value);
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(ended->reason, ending.expected);
    EXPECT_GE(ended->time, before);
    EXPECT_LE(ended->time, after);
  }

  // Failed main-frame loads: what is posted, and whether the web engine's own error page is kept
  // out of sight (true: the built-in page replaces it, or the page stays as it is).
  struct Failure {
    const char* uri;
    GQuark domain;
    int code;
    WebKitLoadEvent at;
    LoadError error;
    bool committed;
    bool error_page_hidden;
  };
  const GQuark network = WEBKIT_NETWORK_ERROR, policy = WEBKIT_POLICY_ERROR;
  const Failure failures[] = {
      {"https://game.test/", network, WEBKIT_NETWORK_ERROR_FAILED, WEBKIT_LOAD_STARTED,
       LoadError::Failed, false, true},
      {"http://game.test/", network, WEBKIT_NETWORK_ERROR_TRANSPORT, WEBKIT_LOAD_STARTED,
       LoadError::Failed, false, true},
      {"https://game.test/", network, WEBKIT_NETWORK_ERROR_CANCELLED, WEBKIT_LOAD_STARTED,
       LoadError::Cancelled, false, false},
      {"https://game.test/f.bin", policy,
       WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, WEBKIT_LOAD_STARTED,
       LoadError::Interrupted, false, false},
      {"https://game.test/", network, WEBKIT_NETWORK_ERROR_FAILED, WEBKIT_LOAD_COMMITTED,
       LoadError::Failed, true, true},
      {"file:///game.html", network, WEBKIT_NETWORK_ERROR_FAILED, WEBKIT_LOAD_STARTED,
       LoadError::Failed, false, false},
  };
  // Connected after the program's handler: reached only when that one let the web engine go on
  // to its own error page.
  bool reached_engine = false;
  const gulong after_program = g_signal_connect(
      view(), "load-failed",
      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer reached) {
        *static_cast<bool*>(reached) = true;
        return FALSE;
      }),
      &reached_engine);
  for (const Failure& f : failures) {
    SCOPED_TRACE(testing::Message() << f.uri << " " << f.code << " at " << f.at);
    g_autoptr(GError) error = g_error_new_literal(f.domain, f.code, "made up");
    gboolean handled = FALSE;
    reached_engine = false;
    g_signal_emit_by_name(view(), "load-failed", f.at, f.uri, error, &handled);
    EXPECT_EQ(!reached_engine, f.error_page_hidden);
    const std::vector<AppEvent> events = posted();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], AppEvent(AppEvent::LoadFailed{f.uri, "made up", f.error, f.committed}));
  }
  g_signal_handler_disconnect(view(), after_program);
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
  // A name beyond ASCII (a Turkish player's home, in UTF-8) is the same directory to the engine.
  for (const std::string name : {"plain", "oyuncu-\xC4\x9F\xC3\xBC"}) {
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

    std::ifstream cookie_file(directory + "/cookies");
    std::stringstream cookies;
    cookies << cookie_file.rdbuf();
    EXPECT_NE(cookies.str().find("progress\tlevel7"), std::string::npos)
        << "no text cookie file: " << cookies.str();
  }
}

// Reports every key; with ?prevent=N it cancels the first N keydowns of arrow keys.
constexpr const char* kKeyRecorder = R"(<html><body><script>
var cancel = Number(new URLSearchParams(location.search).get('prevent') || 0);
['keydown', 'keyup'].forEach(function(type) {
  addEventListener(type, function(e) {
    window.ipc.postMessage(type + ' ' + e.key);
    if (type == 'keydown' && e.key.startsWith('Arrow') && cancel > 0) { cancel--; e.preventDefault(); }
  });
});
</script></body></html>)";

TEST_F(GameViewTest, F11NeverReachesThePageAndLeavesThePagesOwnFullScreen) {
  WindowManager window_manager;  // full screen is the window manager's
  connect_window_keys(MainWindow{window_, gtk_bin_get_child(GTK_BIN(window_))}, *game_view_);
  server_.serve("/keys", {kKeyRecorder});
  open("/keys");
  const std::string window = x_window_id(window_);
  auto fullscreen = [&] { return window_fullscreen(); };
  // Keys from the X server (XTEST) to the focused window: F11 toggles the window's full screen,
  // and only the key between reaches the page.
  ASSERT_TRUE(focus_window(window_));
  ASSERT_EQ(run_command({"xdotool", "key", "F11"}), 0);
  EXPECT_TRUE(run_until(fullscreen));
  ASSERT_EQ(run_command({"xdotool", "key", "a", "F11"}), 0);
  ASSERT_TRUE(await_messages(2));
  EXPECT_TRUE(run_until([&] { return !fullscreen(); }));
  EXPECT_EQ(messages_, (std::vector<std::string>{"keydown a", "keyup a"}));

  // The page's own full screen, left with F11 as with Escape.
  js("document.documentElement.requestFullscreen(); 0");
  ASSERT_TRUE(run_until([&] { return game_view_->page_fullscreen() && fullscreen(); }))
      << "the page did not enter";
  ASSERT_EQ(run_command({"xdotool", "key", "F11"}), 0);
  EXPECT_TRUE(run_until([&] {
    return !game_view_->page_fullscreen() && !fullscreen() &&
           js("String(document.fullscreenElement)") == "null";
  }));
  keep_view_alive();  // it has been in full screen
}

// Reports every keydown (key, code, keyCode, which, trusted) and every change of full screen;
// a click asks for full screen (for the page's own element, or its frame's).
constexpr const char* kGameKeys = R"(<html><body style='height: 100vh; margin: 0'><script>
var report = function(text) { (window.ipc || parent.ipc).postMessage(text); };
addEventListener('keydown', function(e) {
  report(['keydown', e.key, e.code, e.keyCode, e.which, e.isTrusted].join());
});
document.addEventListener('fullscreenchange', function() {
  report('fullscreen ' + !!(document.fullscreenElement || parent.document.fullscreenElement));
});
addEventListener('click', function() { document.documentElement.requestFullscreen(); });
</script></body></html>)";

TEST_F(GameViewTest, InTheGamesOwnFullScreenEveryKeyButEscapeReachesTheGame) {
  WindowManager window_manager;
  server_.serve("/keys", {kGameKeys});
  server_.serve("/framed",
                {"<html><body style='margin: 0'><iframe src='/keys' allowfullscreen"
                 " style='border: 0; width: 100vw; height: 100vh'></iframe></body></html>"});
  auto fullscreen = [&] { return window_fullscreen(); };
  const std::string window = x_window_id(window_);
  for (const char* page : {"/keys", "/framed"}) {
    SCOPED_TRACE(page);
    open(page);
    messages_.clear();
    ASSERT_TRUE(focus_window(window_));
    ASSERT_EQ(run_command({"xdotool", "mousemove", "--window", window, "300", "300", "click", "1"}),
              0);
    ASSERT_TRUE(run_until([&] { return game_view_->page_fullscreen() && fullscreen(); }));
    ASSERT_TRUE(await_messages(1));
    EXPECT_EQ(messages_[0], "fullscreen true");
    struct Key {
      const char* keys;
      const char* keydown;
    };
    for (const Key& key :
         {Key{"f", "keydown,f,KeyF,70,70,true"}, Key{"shift+f", "keydown,F,KeyF,70,70,true"},
          Key{"w", "keydown,w,KeyW,87,87,true"}}) {
      SCOPED_TRACE(key.keys);
      messages_.clear();
      ASSERT_EQ(run_command({"xdotool", "key", key.keys}), 0);
      ASSERT_TRUE(run_until([&] {
        return std::find(messages_.begin(), messages_.end(), key.keydown) != messages_.end();
      })) << testing::PrintToString(messages_);
      run_for(300ms);
      EXPECT_TRUE(fullscreen() && game_view_->page_fullscreen());
      EXPECT_EQ(std::count_if(messages_.begin(), messages_.end(),
                              [](const std::string& m) { return m.starts_with("fullscreen"); }),
                0);
    }
    // Escape leaves, as in every browser; the game does not see it.
    messages_.clear();
    ASSERT_EQ(run_command({"xdotool", "key", "Escape"}), 0);
    EXPECT_TRUE(run_until([&] { return !fullscreen() && !game_view_->page_fullscreen(); }));
    ASSERT_TRUE(await_messages(1));
    EXPECT_EQ(messages_, std::vector<std::string>{"fullscreen false"});
    // Out of full screen, f is f.
    messages_.clear();
    ASSERT_EQ(run_command({"xdotool", "key", "f"}), 0);
    ASSERT_TRUE(await_messages(1));
    EXPECT_EQ(messages_[0], "keydown,f,KeyF,70,70,true");
  }
  keep_view_alive();  // it has been in full screen
}

TEST_F(GameViewTest, PointerLockFromAClickWorksWithTheWebEnginesDefaultAnswer) {
  WindowManager window_manager;
  server_.serve("/look", {"<html><body style='margin: 0'><canvas id=c style='width: 100vw;"
                          " height: 100vh'></canvas><script>"
                          "c.addEventListener('click', function() { c.requestPointerLock(); });"
                          "document.addEventListener('pointerlockchange', function() {"
                          " window.ipc.postMessage('locked ' + (document.pointerLockElement == c));"
                          "});</script></body></html>"});
  open("/look");
  const std::string window = x_window_id(window_);
  ASSERT_TRUE(focus_window(window_));
  ASSERT_EQ(run_command({"xdotool", "mousemove", "--window", window, "300", "300", "click", "1"}),
            0);
  ASSERT_TRUE(await_messages(1));
  EXPECT_EQ(messages_[0], "locked true");
  js("document.exitPointerLock(); 0");
  ASSERT_TRUE(await_messages(2));
  EXPECT_EQ(messages_[1], "locked false");
}

TEST_F(GameViewTest, AltLeftAndRightMoveThroughHistoryWhenThePageLeavesThemAlone) {
  server_.serve("/first", {"<html><body>first</body></html>"});
  server_.serve("/keys", {kKeyRecorder});
  // The built-in page the view started with, and one loaded in between, leave no history entries.
  open("/first");
  game_view_->load_html(render_offline_page(Language::English, PageState::Offline));
  ASSERT_TRUE(run_until([&] { return js("document.body.className") == "offline"; }));
  open("/keys?prevent=1");
  WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(view());
  EXPECT_EQ(g_list_length(webkit_back_forward_list_get_back_list(history)), 1u);
  EXPECT_STREQ(
      webkit_back_forward_list_item_get_uri(webkit_back_forward_list_get_back_item(history)),
      server_.url("/first").c_str());

  const std::string window = x_window_id(window_);
  // The page cancels the first Alt+Left and keeps it: the second still reaches the same page.
  ASSERT_TRUE(focus_window(window_));
  ASSERT_EQ(run_command({"xdotool", "key", "alt+Left"}), 0);
  ASSERT_TRUE(run_until([&] { return messages_.size() >= 3; }));  // Alt, ArrowLeft, Alt up
  ASSERT_EQ(run_command({"xdotool", "key", "alt+Left"}), 0);
  ASSERT_TRUE(await_messages(4));
  EXPECT_EQ(std::count(messages_.begin(), messages_.end(), "keydown ArrowLeft"), 2)
      << "left the page";
  EXPECT_TRUE(wait_for_page(view(), server_.url("/first")));
  ASSERT_EQ(run_command({"xdotool", "key", "alt+Right"}), 0);
  EXPECT_TRUE(wait_for_page(view(), server_.url("/keys?prevent=1")));
}

TEST_F(GameViewTest, OnlyAltAloneWithAnArrowMovesThroughHistory) {
  server_.serve("/first", {"<html><body>first</body></html>"});
  server_.serve("/keys", {kKeyRecorder});
  open("/first");
  open("/keys");
  const std::string window = x_window_id(window_);
  ASSERT_TRUE(focus_window(window_));
  for (const char* keys : {"ctrl+alt+Left", "shift+alt+Left", "Left"}) {
    SCOPED_TRACE(keys);
    messages_.clear();
    ASSERT_EQ(run_command({"xdotool", "key", keys}), 0);
    ASSERT_TRUE(run_until([&] {
      return std::find(messages_.begin(), messages_.end(), "keydown ArrowLeft") != messages_.end();
    }));
    run_for(500ms);
    EXPECT_EQ(uri(), server_.url("/keys"));
  }
  ASSERT_EQ(run_command({"xdotool", "key", "alt+Left"}), 0);
  EXPECT_TRUE(wait_for_page(view(), server_.url("/first")));
  ASSERT_EQ(run_command({"xdotool", "key", "ctrl+alt+Right"}), 0);
  run_for(700ms);
  EXPECT_EQ(uri(), server_.url("/first"));
  ASSERT_EQ(run_command({"xdotool", "key", "alt+Right"}), 0);
  EXPECT_TRUE(wait_for_page(view(), server_.url("/keys")));
}

// Every main-frame navigation is reported, committed or held back, with how it began: what
// decides whether its page is the game.
TEST_F(GameViewTest, EveryNavigationIsReportedWithHowItBegan) {
  game_view_->on_main_response([](unsigned status) { return status >= 500; });
  const LocalServer::Response down{"<html>down</html>", "text/html; charset=utf-8", {}, 503};
  // The whole page is one link: a click anywhere follows it. `target`: where it leads.
  const auto level = [&](const std::string& target, const std::string& script = "") {
    return LocalServer::Response{
        "<html><body style='margin:0'><a id='next' href='" + server_.url(target) +
        "' style='position:fixed;inset:0'>next</a><form id='form' action='" + server_.url("/next") +
        "'></form><iframe src='" + server_.url("/frame") + "'></iframe><script>" + script +
        "</script></body></html>"};
  };
  const std::string click_later =
      "setTimeout(function() { document.getElementById('next').click(); }, 600)";
  struct Case {
    const char* name;
    LocalServer::Response page;
    std::string navigation;  // what the page is made to do; empty: the player clicks
    Arrival arrival;
  };
  const Case cases[] = {
      {"a link the player clicks", level("/next"), "", Arrival::ByALink},
      {"through a redirect", level("/hop"), "", Arrival::ByALink},
      {"a link the page clicks itself", level("/next", click_later), "-", Arrival::ByThePage},
      {"a script", level("/next"), "location.href = '" + server_.url("/next") + "'",
       Arrival::ByThePage},
      {"a form", level("/next"), "document.getElementById('form').submit()", Arrival::ByThePage},
      {"a reload", level("/next"), "location.reload()", Arrival::Revisit},
      {"a frame's navigation between is not the page's", level("/next"),
       "document.querySelector('iframe').src = '" + server_.url("/frame2") +
           "'; setTimeout(function() { location.reload(); }, 300)",
       Arrival::Revisit},
  };
  for (const bool served : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (served ? ", served" : ", held back"));
      server_.serve("/level", c.page);
      server_.serve("/next", {"<html>next</html>"});
      server_.serve("/hop", {"", "text/html", {{"Location", server_.url("/next")}}, 302});
      open("/level");
      (void)posted(true);
      if (!served) {
        server_.serve("/level", down);
        server_.serve("/next", down);
      }
      if (c.navigation.empty()) {
        ASSERT_TRUE(focus_window(window_));
        ASSERT_EQ(run_command({"xdotool", "mousemove", "--window", x_window_id(window_), "300",
                               "300", "click", "1"}),
                  0);
      } else if (c.navigation != "-") {
        js(c.navigation + "; 0");
      }
      std::optional<Arrival> arrival;
      std::string from;  // the page it was reported for
      ASSERT_TRUE(run_until([&] {
        for (AppEvent& event : posted(true)) {
          if (const auto* failed = std::get_if<AppEvent::LoadFailed>(&event.value)) {
            EXPECT_EQ(failed->server_status, 503u) << failed->uri << ": " << failed->message;
            arrival = failed->arrival;
            from = "failed " + failed->uri;
          }
          const auto* page = std::get_if<AppEvent::PageCommitted>(&event.value);
          if (page != nullptr && !page->built_in) {
            arrival = page->arrival;
            from = "committed " + page->uri;
          }
        }
        return arrival.has_value();
      }));
      EXPECT_EQ(static_cast<int>(*arrival), static_cast<int>(c.arrival)) << from;
    }
  }
  // The program's own loads keep what they were asked as.
  server_.serve("/next", {"<html>next</html>"});
  (void)posted(true);
  game_view_->load_url(server_.url("/next"), Arrival::GameLoad);
  ASSERT_TRUE(wait_for_page(view(), server_.url("/next")));
  const std::vector<AppEvent> events = posted(true);
  const auto committed = std::find_if(events.begin(), events.end(), [](const AppEvent& event) {
    return std::holds_alternative<AppEvent::PageCommitted>(event.value);
  });
  ASSERT_NE(committed, events.end());
  EXPECT_EQ(std::get<AppEvent::PageCommitted>(committed->value).arrival, Arrival::GameLoad);
}

// Each held-back answer carries its own Retry-After: a plain 503 after a long 429 is not made to
// wait as long.
TEST_F(GameViewTest, AHeldBackAnswerCarriesOnlyItsOwnRetryAfter) {
  game_view_->on_main_response([](unsigned status) { return status >= 429; });
  server_.serve("/level", {"<html>level</html>"});
  server_.serve("/busy",
                {"<html>busy</html>", "text/html; charset=utf-8", {{"Retry-After", "120"}}, 429});
  server_.serve("/down", {"<html>down</html>", "text/html; charset=utf-8", {}, 503});
  const std::pair<const char*, std::optional<std::chrono::seconds>> cases[] = {
      {"/busy", std::chrono::seconds(120)}, {"/down", std::nullopt}};
  open("/level");
  for (const auto& [path, retry_after] : cases) {
    SCOPED_TRACE(path);
    (void)posted();
    js("location.href = '" + server_.url(path) + "'; 0");
    std::optional<AppEvent::LoadFailed> failure;
    ASSERT_TRUE(run_until([&] {
      for (AppEvent& event : posted()) {
        if (auto* failed = std::get_if<AppEvent::LoadFailed>(&event.value)) failure = *failed;
      }
      return failure.has_value();
    }));
    EXPECT_EQ(failure->server_status, path == std::string_view("/busy") ? 429u : 503u);
    EXPECT_EQ(failure->retry_after, retry_after);
  }
}

TEST_F(GameViewTest, FailedMainFrameLoadsAreReportedWithTheirKind) {
  // A port nothing listens on, and one whose listener never answers.
  const int refusing = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  std::array<std::string, 2> urls;
  for (int i = 0; i < 2; ++i) {
    const int fd = i == 0 ? refusing : silent;
    address.sin_port = 0;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    urls[static_cast<std::size_t>(i)] =
        "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  }
  ASSERT_EQ(listen(silent, 16), 0);
  close(refusing);
  server_.serve("/first", {"<html><body>first</body></html>"});
  server_.serve("/file.bin", {std::string(4096, 'x'),
                              "application/octet-stream",
                              {{"Content-Disposition", "attachment; filename=file.bin"}}});

  struct Case {
    const char* name;
    std::string url;
    bool replaced;  // by another load while it waits
    LoadError error;
  };
  const Case cases[] = {
      {"refused", urls[0], false, LoadError::Failed},
      {"replaced while waiting for the server", urls[1], true, LoadError::Cancelled},
      {"turned into a download", server_.url("/file.bin"), false, LoadError::Interrupted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    game_view_->load_url(c.url, Arrival::ByThePage);
    std::vector<int> connections;
    if (c.replaced) {
      // Once the engine has sent its request and waits for the answer, the program loads
      // something else. (The engine may open a connection ahead of the one it sends on.)
      std::string request;
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (request.find("\r\n\r\n") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline) {
        std::vector<pollfd> watched{{silent, POLLIN, 0}};
        for (int fd : connections) watched.push_back({fd, POLLIN, 0});
        while (g_main_context_iteration(nullptr, FALSE)) {
        }  // the web engine's requests leave through this process's main loop
        if (poll(watched.data(), watched.size(), 10) <= 0) continue;
        if (watched[0].revents & POLLIN)
          connections.push_back(accept4(silent, nullptr, nullptr, SOCK_CLOEXEC));
        for (std::size_t i = 1; i < watched.size(); ++i) {
          char buffer[512];
          if (!(watched[i].revents & POLLIN)) continue;
          const ssize_t got = read(watched[i].fd, buffer, sizeof buffer);
          if (got > 0) request.append(buffer, static_cast<std::size_t>(got));
        }
      }
      ASSERT_EQ(request.rfind("GET / HTTP/1.1", 0), 0u) << request;
      game_view_->load_url(server_.url("/first"), Arrival::ByThePage);
    }
    const std::vector<AppEvent> events = await_posted();
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.size(), 1u);
    const auto* failure = std::get_if<AppEvent::LoadFailed>(&events[0].value);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->uri, c.url);
    EXPECT_EQ(failure->error, c.error);
    EXPECT_FALSE(failure->committed);
    EXPECT_FALSE(failure->message.empty());
    for (int fd : connections) close(fd);
    if (c.replaced) {
      ASSERT_TRUE(wait_for_page(view(), server_.url("/first")));
    }
  }
  close(silent);
}

// Draws a triangle over the whole canvas in one colour and reads a pixel back.
constexpr const char* kWebGlDraws = R"((function() {
  var gl = document.createElement('canvas').getContext('webgl');
  if (!gl) return 'no WebGL';
  function shader(type, text) {
    var s = gl.createShader(type); gl.shaderSource(s, text); gl.compileShader(s); return s;
  }
  var p = gl.createProgram();
  gl.attachShader(p, shader(gl.VERTEX_SHADER, 'attribute vec2 a; void main() { gl_Position = vec4(a, 0, 1); }'));
  gl.attachShader(p, shader(gl.FRAGMENT_SHADER, 'void main() { gl_FragColor = vec4(1, 0.5, 0.25, 1); }'));
  gl.linkProgram(p); gl.useProgram(p);
  gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
  gl.enableVertexAttribArray(0);
  gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
  gl.drawArrays(gl.TRIANGLES, 0, 3);
  var pixel = new Uint8Array(4);
  gl.readPixels(10, 10, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
  return Array.from(pixel).join();
})())";

// The texture units WebGL 1 and 2 report to the page's own scripts, and whether the other
// limits are left alone.
constexpr const char* kTextureUnits = R"((function() {
  var canvas = document.createElement('canvas');
  return ['webgl', 'webgl2'].map(function(type) {
    var gl = canvas.cloneNode().getContext(type);
    return gl.getParameter(gl.MAX_TEXTURE_IMAGE_UNITS) + ' ' +
        (gl.getParameter(gl.MAX_COMBINED_TEXTURE_IMAGE_UNITS) >= 32) + ' ' +
        gl.getParameter(gl.MAX_TEXTURE_SIZE);
  }).join(', ');
})())";

TEST_F(GameViewTest, TheRenderingPathIsSetBeforeTheFirstLoadAndWebGlStillDraws) {
  g_autoptr(WebKitSettings) defaults = webkit_settings_new();
  const auto webkit_default = webkit_settings_get_hardware_acceleration_policy(defaults);
  ASSERT_NE(webkit_default, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  server_.serve("/game", {"<html><body><script>addEventListener('message', function(e) {"
                          " window.ipc.postMessage(e.data); })</script>"
                          "<iframe src='/frame'></iframe></body></html>"});
  server_.serve("/frame",
                {std::string("<script>parent.postMessage(") + kTextureUnits + ", '*')</script>"});
  // llvmpipe's own figures: 32 units, textures up to 16384 pixels. Sprite engines build a shader
  // branch per unit, which software OpenGL pays for every pixel, so the CPU path tells pages 8.
  // And where a GPU draws, the page animates at the screen's own rate, not the divisor of it
  // nearest 60 (the engine's default).
  WebKitFeature* near_60 = nullptr;
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::string_view(webkit_feature_get_identifier(feature)) ==
        "PreferPageRenderingUpdatesNear60FPS") {
      near_60 = feature;
    }
  }
  ASSERT_NE(near_60, nullptr);
  ASSERT_TRUE(webkit_settings_get_feature_enabled(defaults, near_60));
  struct Case {
    RenderPath path;
    WebKitHardwareAccelerationPolicy policy;
    const char* units;
    bool near_60;
  };
  for (const Case& c :
       {Case{RenderPath::Cpu, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
             "8 true 16384, 8 true 16384", true},
        Case{RenderPath::WebKitDefault, webkit_default, "32 true 16384, 32 true 16384", false}}) {
    SCOPED_TRACE(c.path == RenderPath::Cpu ? "CPU path" : "WebKit's default");
    // The policy of every view as a load starts, from before the view exists.
    std::vector<WebKitHardwareAccelerationPolicy> at_start;
    const guint load_changed = g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW);
    const gulong hook = g_signal_add_emission_hook(
        load_changed, 0,
        +[](GSignalInvocationHint*, guint, const GValue* values, gpointer data) -> gboolean {
          auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
          if (g_value_get_enum(&values[1]) == WEBKIT_LOAD_STARTED) {
            static_cast<std::vector<WebKitHardwareAccelerationPolicy>*>(data)->push_back(
                webkit_settings_get_hardware_acceleration_policy(
                    webkit_web_view_get_settings(view)));
          }
          return TRUE;
        },
        &at_start, nullptr);
    build(Language::English, c.path);
    g_signal_remove_emission_hook(load_changed, hook);
    ASSERT_FALSE(at_start.empty());
    EXPECT_EQ(at_start.front(), c.policy) << "not set before the first load";
    EXPECT_EQ(webkit_settings_get_feature_enabled(webkit_web_view_get_settings(view()), near_60),
              c.near_60);
    EXPECT_EQ(js(kWebGlDraws), "255,128,64,255");
    EXPECT_EQ(js(kTextureUnits), c.units) << "the built-in page";
    const std::size_t before = messages_.size();
    open("/game");
    ASSERT_TRUE(await_messages(before + 1));
    EXPECT_EQ(messages_.back(), c.units) << "a frame of a web page";
    EXPECT_EQ(js(kTextureUnits), c.units) << "a web page";
  }
}

// `text` as a JavaScript string literal.
std::string js_string(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return quoted + "\"";
}

TEST_F(GameViewTest, ThePageScriptsReachAFrameTheGameWritesItself) {
  build(Language::English, RenderPath::Cpu);
  server_.serve("/first", {"<html><body>first</body></html>"});
  // A frame that stays on its first, empty document, which the game fills itself.
  server_.serve("/game", {"<html><body><iframe id='w'></iframe><script>"
                          "var d = w.contentDocument; d.open(); d.write('<p>written</p>');"
                          " d.close();</script></body></html>"});
  open("/first");
  open("/game");
  auto in_frame = [&](const std::string& script) {
    return js("document.getElementById('w').contentWindow.eval(" + js_string(script) + ")");
  };
  ASSERT_EQ(in_frame("document.body.textContent"), "written");
  EXPECT_EQ(in_frame(kTextureUnits), "8 true 16384, 8 true 16384") << "the texture-unit answer";
  EXPECT_EQ(in_frame("var seen = -1; addEventListener('keydown', function(e) { seen = e.keyCode });"
                     " dispatchEvent(new KeyboardEvent('keydown', {key: 'f'})); seen"),
            "70")
      << "the key-code fix-up";
  // The history keys, in the program's own world.
  in_frame("dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowLeft', altKey: true})); 0");
  EXPECT_TRUE(wait_for_page(view(), server_.url("/first"), 5s)) << "Alt+Left";
}

TEST_F(GameViewTest, AGameThatQuitsInItsOwnFullScreenLeavesAWindowThatF11Controls) {
  WindowManager window_manager;
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window_));
  connect_window_keys(MainWindow{window_, box}, *game_view_);
  std::vector<bool> shown;  // what the idle inhibitor is told
  game_view_->on_page_shown([&](bool web_page) { shown.push_back(web_page); });
  auto fullscreen = [&] { return window_fullscreen(); };
  server_.serve("/quit", {"<html><body>a game with a Quit button</body></html>"});
  open("/quit");
  js("document.documentElement.requestFullscreen(); 0");
  ASSERT_TRUE(run_until([&] { return game_view_->page_fullscreen() && fullscreen(); }));
  // WebKit 2.50 crashes the process a while after a view that has been in full screen is
  // destroyed (seen when a test's teardown destroyed one): the closed view leaves the window but
  // lives on.
  gpointer closed = view();
  g_object_add_weak_pointer(G_OBJECT(view()), &closed);
  js("window.close(); 0");  // its Quit button
  GtkWidget* stage = GTK_WIDGET(game_view_->stage());
  ASSERT_TRUE(run_until([&] { return gtk_bin_get_child(GTK_BIN(stage)) == nullptr; }))
      << "the view is still there";
  run_for(500ms);
  EXPECT_NE(closed, nullptr) << "a view that has been in full screen was destroyed";
  if (closed != nullptr) g_object_remove_weak_pointer(G_OBJECT(closed), &closed);
  EXPECT_TRUE(run_until([&] { return !fullscreen(); }, 5s)) << "the window stays full screen";
  EXPECT_FALSE(game_view_->page_fullscreen());
  EXPECT_EQ(shown, (std::vector<bool>{true, false}));
  // F11 is the window's again.
  expect_f11_round_trip();
  // Later loads are harmless, as for any closed view.
  game_view_->load_url(server_.url("/quit"), Arrival::ByThePage);
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(stage)), nullptr);

  // The web engine outlives such a view only if it was never destroyed: a later view in this
  // process goes full screen, and the process lives on.
  build(Language::English);
  open("/quit");
  js("document.documentElement.requestFullscreen(); 0");
  EXPECT_TRUE(run_until([&] { return game_view_->page_fullscreen() && fullscreen(); }));
  run_for(1000ms);
  EXPECT_EQ(js("document.fullscreenElement ? 'full screen' : 'not'"), "full screen");
  js("document.exitFullscreen(); 0");
  EXPECT_TRUE(run_until([&] { return !game_view_->page_fullscreen(); }));
  keep_view_alive();  // it has been in full screen
}

// A short tone as a WAV file, made in the page, played without any user gesture.
constexpr const char* kAutoplay = R"(<html><body><script>
var samples = 8000, bytes = new Uint8Array(44 + samples), view = new DataView(bytes.buffer);
function text(at, s) { for (var i = 0; i < s.length; i++) bytes[at + i] = s.charCodeAt(i); }
text(0, 'RIFF'); view.setUint32(4, 36 + samples, true); text(8, 'WAVEfmt ');
view.setUint32(16, 16, true); view.setUint16(20, 1, true); view.setUint16(22, 1, true);
view.setUint32(24, 8000, true); view.setUint32(28, 8000, true); view.setUint16(32, 1, true);
view.setUint16(34, 8, true); text(36, 'data'); view.setUint32(40, samples, true);
for (var i = 0; i < samples; i++) bytes[44 + i] = 128 + 100 * Math.sin(i / 4);
var audio = new Audio(URL.createObjectURL(new Blob([bytes], {type: 'audio/wav'})));
audio.play().then(function() { window.ipc.postMessage('playing'); },
                  function(e) { window.ipc.postMessage(e.name); });
</script></body></html>)";

// The engine refuses a threshold out of order with those set before it: every bound is taken
// whole, whichever side of the engine's own thresholds (0.33 and 0.5) it lies.
TEST(MemoryPressure, EveryBoundIsTakenWhole) {
  {
    // The engine's own, which the bound keeps: freeing from 0.33 and 0.5 of at most 3 GiB.
    g_autoptr(WebKitMemoryPressureSettings) engine = webkit_memory_pressure_settings_new();
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_conservative_threshold(engine), 0.33);
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_strict_threshold(engine), 0.5);
    EXPECT_LE(webkit_memory_pressure_settings_get_memory_limit(engine), 3072u);
  }
  for (const MemoryBound& bound :
       {MemoryBound{
            .limit_mib = 2048, .conservative = 0.8, .strict = 0.9, .kill = 1.0, .poll_seconds = 10},
        MemoryBound{.limit_mib = 32768,
        .conservative = 0.075,
        .strict = 0.084375,
        .kill = 1.0,
        .poll_seconds = 10},
        MemoryBound{.limit_mib = 4096,
        .conservative = 0.4,
        .strict = 0.45,
        .kill = 1.0,
        .poll_seconds = 10}}) {
    SCOPED_TRACE(bound.conservative);
    g_autoptr(WebKitMemoryPressureSettings) settings = memory_pressure_settings(bound);
    EXPECT_EQ(webkit_memory_pressure_settings_get_memory_limit(settings), bound.limit_mib);
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_conservative_threshold(settings),
                     bound.conservative);
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_strict_threshold(settings), bound.strict);
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_kill_threshold(settings), 1.0);
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_poll_interval(settings), 10.0);
  }
}

TEST_F(GameViewTest, EverySettingTheViewIsGivenReadsBackAndTakesEffect) {
  WebKitSettings* settings = webkit_web_view_get_settings(view());
  WebKitWebContext* context = webkit_web_view_get_context(view());
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
  GdkRGBA background{};
  webkit_web_view_get_background_color(view(), &background);
  auto byte = [](double channel) {
    return std::to_string(static_cast<int>(channel * 255.0 + 0.5));
  };
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const std::string data_directory = webkit_website_data_manager_get_base_data_directory(data);
  const std::string cache_directory = webkit_website_data_manager_get_base_cache_directory(data);
  G_GNUC_END_IGNORE_DEPRECATIONS
  const std::string directory = data_.path().string();
  struct Row {
    const char* name;
    std::string actual;
    std::string expected;
  };
  const Row rows[] = {
      {"WebGL", webkit_settings_get_enable_webgl(settings) ? "on" : "off", "on"},
      {"Web Audio", webkit_settings_get_enable_webaudio(settings) ? "on" : "off", "on"},
      {"back/forward gestures",
       webkit_settings_get_enable_back_forward_navigation_gestures(settings) ? "on" : "off", "off"},
      {"page cache", webkit_settings_get_enable_page_cache(settings) ? "on" : "off", "on"},
      {"user agent", webkit_settings_get_user_agent(settings), kUserAgent},
      {"autoplay",
       webkit_website_policies_get_autoplay_policy(webkit_web_view_get_website_policies(view())) ==
               WEBKIT_AUTOPLAY_ALLOW
           ? "allow"
           : "not allow",
       "allow"},
      {"background",
       byte(background.red) + "," + byte(background.green) + "," + byte(background.blue) + "," +
           byte(background.alpha),
       "5,3,10,255"},
      {"automation", webkit_web_context_is_automation_allowed(context) ? "allowed" : "not allowed",
       "not allowed"},
      {"controlled by automation",
       webkit_web_view_is_controlled_by_automation(view()) ? "yes" : "no", "no"},
      {"data directory", data_directory, directory},
      {"cache directory", cache_directory, directory},
  };
  for (const Row& row : rows) EXPECT_EQ(row.actual, row.expected) << row.name;

  // Where leaving a call out would matter to a player, its effect: sound starts without a
  // gesture, and a transparent page shows the dark background, not white.
  server_.serve("/autoplay", {kAutoplay});
  open("/autoplay");
  ASSERT_TRUE(await_messages(1));
  EXPECT_EQ(messages_[0], "playing");
  server_.serve("/transparent", {"<html style='background: transparent'><body></body></html>"});
  open("/transparent");
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(view()));
  std::string pixel;
  EXPECT_TRUE(run_until([&] {
    g_autoptr(GdkPixbuf) shot = gdk_pixbuf_get_from_window(surface, 100, 100, 1, 1);
    const guchar* p = shot != nullptr ? gdk_pixbuf_get_pixels(shot) : nullptr;
    pixel = p != nullptr
                ? std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2])
                : "";
    return pixel == "5,3,10";
  })) << "the page's background shows "
      << pixel;
}

TEST_F(GameViewTest, TheHandlerShowsTheOfflinePageInItsLanguage) {
  build(Language::Turkish);
  HandlerState state{.language = Language::Turkish};
  LoopControl control;
  handle_loop_event(state, *game_view_, services_, LoopEvent::App{AppEvent::Offline{}}, control);
  ASSERT_TRUE(run_until([&] { return js("document.body.className") == "offline"; }));
  EXPECT_EQ(js("document.documentElement.lang"), "tr");
  EXPECT_EQ(js("document.querySelector('h1').textContent"), "İnternet yok");
  EXPECT_EQ(js("document.querySelector('button').textContent"), "Tekrar dene");
}

}  // namespace
