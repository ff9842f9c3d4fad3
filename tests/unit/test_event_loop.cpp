// The main loop's decisions: what the view loads, and what goes to standard error, for each
// sequence of events.

#include <gtest/gtest.h>

#include <glib.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/event_handler.h"

namespace {

using namespace std::chrono_literals;

const std::string kGame = "https://" TK_EXPECTED_GAME_HOST "/?src=desktop";

// "url <address>" or "page <state>/<lang>" for the built-in page (its body class and lang).
std::string attribute(const std::string& html, const std::string& prefix) {
  const auto at = html.find(prefix);
  if (at == std::string::npos) return "?";
  const auto start = at + prefix.size();
  return html.substr(start, html.find('"', start) - start);
}

// The view and the rest of the program as the handler drives them: "url <address>", "page
// <state>/<lang>" for the built-in page (its body class and lang), "restart checker"; and the
// lines for standard error.
struct Recorder final : PageLoader, LoopServices {
  std::vector<std::string> actions;
  std::vector<std::string> lines;
  void load_url(const std::string& url) override { actions.push_back("url " + url); }
  void load_html(const std::string& html) override {
    actions.push_back("page " + attribute(html, "<body class=\"") + "/" +
                      attribute(html, "<html lang=\""));
  }
  void report(const std::string& line) override { lines.push_back(line); }
  void restart_checker() override { actions.push_back("restart checker"); }
};

const auto t0 = std::chrono::steady_clock::time_point() + 1000s;

AppEvent crash(int seconds, WebProcessExit reason = WebProcessExit::Crashed) {
  return AppEvent::WebProcessEnded{reason, t0 + std::chrono::seconds(seconds)};
}
AppEvent open(const char* url) {
  return AppEvent::OpenUrl{url};
}
const LoopEvent online = LoopEvent::App{AppEvent::Online{}};
const LoopEvent offline = LoopEvent::App{AppEvent::Offline{}};
const LoopEvent reload = LoopEvent::ReloadRequested{};
LoopEvent app(AppEvent event) {
  return LoopEvent::App{std::move(event)};
}

constexpr const char* kCrashedReloadingGame =
    "tarvik-korvo: web process crashed; loading the game again";
constexpr const char* kCrashedShowingPage =
    "tarvik-korvo: web process crashed; showing the page again";
constexpr const char* kCrashedStopped =
    "tarvik-korvo: web process crashed; stopped after 4 crashes in 60 s";

struct Case {
  const char* name;
  std::vector<LoopEvent> events;
  std::vector<std::string> loads;  // and other actions, in order
  std::vector<std::string> lines = {};
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandlerState state{.language = Language::Turkish};
    Recorder program;
    for (const LoopEvent& event : c.events) {
      LoopControl control = LoopControl::Exit;
      handle_loop_event(state, program, program, event, control);
      EXPECT_EQ(control, LoopControl::Wait);
    }
    EXPECT_EQ(program.actions, c.loads);
    EXPECT_EQ(program.lines, c.lines);
  }
}

TEST(EventHandler, LoadsWhatEachSequenceOfEventsAsksFor) {
  const std::string game = "url " + kGame;
  run_cases({
      {"online", {online}, {game}},
      {"online twice loads the game once", {online, online}, {game}},
      {"offline after the game changes nothing", {online, offline}, {game}},
      {"offline thrice then online",
       {offline, offline, offline, online},
       {"page offline/tr", game}},
      {"https address", {app(open("https://example.test/a"))}, {"url https://example.test/a"}},
      {"http address", {app(open("http://example.test/"))}, {"url http://example.test/"}},
      {"the prefix alone passes", {app(open("http"))}, {"url http"}},
      {"capital scheme dropped", {app(open("HTTPS://example.test/"))}, {}},
      {"short, empty, mailto and about dropped",
       {app(open("htt")), app(open("")), app(open("mailto:a@example.test")),
        app(open("about:blank"))},
       {}},
      {"address while checking, then the game replaces it",
       {app(open("https://example.test/x")), online},
       {"url https://example.test/x", game}},
      {"offline page is not reloaded after an address",
       {offline, app(open("https://example.test/y")), offline},
       {"page offline/tr", "url https://example.test/y"}},
      {"address after the game still loads",
       {online, app(open("https://example.test/z"))},
       {game, "url https://example.test/z"}},
  });
}

TEST(EventHandler, RecoversFromWebProcessCrashesUntilTheFourthInAMinute) {
  const std::string game = "url " + kGame;
  const std::vector<LoopEvent> four = {app(crash(0)), app(crash(10)), app(crash(20)),
                                       app(crash(59))};
  const std::vector<std::string> four_pages = {"page checking/tr", "page checking/tr",
                                               "page checking/tr", "page crashed/tr"};
  const std::vector<std::string> four_lines = {kCrashedShowingPage, kCrashedShowingPage,
                                               kCrashedShowingPage, kCrashedStopped};
  auto then = [](std::vector<LoopEvent> first, std::vector<LoopEvent> more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
  };
  auto plus = [](std::vector<std::string> first, std::vector<std::string> more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
  };
  run_cases({
      {"the game loaded: the game again, not the address the player went to",
       {online, app(open("https://example.test/level2")), app(crash(0))},
       {game, "url https://example.test/level2", game},
       {kCrashedReloadingGame}},
      {"on the checking page: that page again",
       {app(crash(0))},
       {"page checking/tr"},
       {kCrashedShowingPage}},
      {"on the offline page, out of memory: that page again",
       {offline, app(crash(0, WebProcessExit::ExceededMemoryLimit))},
       {"page offline/tr", "page offline/tr"},
       {"tarvik-korvo: web process exceeded its memory limit; showing the page again"}},
      {"an address opened before the game: the built-in page again",
       {app(open("https://example.test/x")), app(crash(0))},
       {"url https://example.test/x", "page checking/tr"},
       {kCrashedShowingPage}},
      {"the fourth crash within 60 s shows the crashed state", four, four_pages, four_lines},
      {"with the game loaded too",
       {online, app(crash(0)), app(crash(1)), app(crash(2)), app(crash(3))},
       {game, game, game, game, "page crashed/tr"},
       {kCrashedReloadingGame, kCrashedReloadingGame, kCrashedReloadingGame, kCrashedStopped}},
      {"a crash after the window slid reloads",
       {online, app(crash(0)), app(crash(10)), app(crash(20)), app(crash(60))},
       {game, game, game, game, game},
       {kCrashedReloadingGame, kCrashedReloadingGame, kCrashedReloadingGame,
        kCrashedReloadingGame}},
      {"reload while crashed: what was lost, and a fresh window",
       then(four, {reload, app(crash(61)), app(crash(62)), app(crash(63))}),
       plus(four_pages,
            {"page checking/tr", "page checking/tr", "page checking/tr", "page checking/tr"}),
       plus(four_lines, {kCrashedShowingPage, kCrashedShowingPage, kCrashedShowingPage})},
      {"reload while crashed after the game: the game",
       {online, app(crash(0)), app(crash(1)), app(crash(2)), app(crash(3)), reload},
       {game, game, game, game, "page crashed/tr", game},
       {kCrashedReloadingGame, kCrashedReloadingGame, kCrashedReloadingGame, kCrashedStopped}},
      {"online while crashed loads the game; offline is ignored",
       then(four, {offline, online, offline}), plus(four_pages, {game}), four_lines},
      {"offline while crashed leaves the page; reload shows the page it was",
       then(four, {offline, reload}), plus(four_pages, {"page checking/tr"}), four_lines},
      {"reload at any other time is ignored",
       {reload, offline, reload, online, reload},
       {"page offline/tr", game}},
      {"the crashed page's own crash shows nothing more; loads still come",
       then(four, {app(crash(70)), app(crash(71)), reload}), plus(four_pages, {"page checking/tr"}),
       plus(four_lines, {kCrashedStopped, kCrashedStopped})},
      {"an address over the crashed page ends it: reload is then ignored",
       then(four, {app(open("https://example.test/x")), reload}),
       plus(four_pages, {"url https://example.test/x"}), four_lines},
      {"termination asked for by the program itself is ignored",
       {online, app(crash(0, WebProcessExit::TerminatedByApi))},
       {game}},
  });
}

AppEvent failed(const char* uri, LoadError error = LoadError::Failed, bool committed = false) {
  return AppEvent::LoadFailed{uri, "Could not connect: Connection refused", error, committed};
}

TEST(EventHandler, AFailedPageLoadGoesBackToTheOfflinePageAndTheCheckerLooksAgain) {
  const std::string game = "url " + kGame;
  const std::string waiting =
      "tarvik-korvo: page failed to load (Could not connect: Connection refused); waiting for the "
      "game host again";
  const LoopEvent game_failed = app(failed(kGame.c_str()));
  run_cases({
      {"the first game load fails; then the game once the host answers again",
       {online, game_failed, offline, offline, online},
       {game, "page offline/tr", "restart checker", game},
       {waiting}},
      {"a link opened in place fails: back to the offline page, then the game, not the link",
       {online, app(open("https://example.test/next")), app(failed("https://example.test/next")),
        online},
       {game, "url https://example.test/next", "page offline/tr", "restart checker", game},
       {waiting}},
      {"failing again before the host answers: one checker",
       {online, game_failed, app(failed("https://example.test/x")), online},
       {game, "page offline/tr", "restart checker", "page offline/tr", game},
       {waiting,
        "tarvik-korvo: page failed to load (Could not connect: Connection refused); "
        "waiting for the game host again"}},
      {"while the checker still runs it is not started twice",
       {app(open("https://example.test/x")), app(failed("https://example.test/x")), offline,
        online},
       {"url https://example.test/x", "page offline/tr", game},
       {waiting}},
      {"cancelled, interrupted by a download, after it began to arrive, not a web page: ignored",
       {online, app(failed(kGame.c_str(), LoadError::Cancelled)),
        app(failed(kGame.c_str(), LoadError::Interrupted)),
        app(failed(kGame.c_str(), LoadError::Failed, true)), app(failed("about:blank")),
        app(failed("file:///tmp/x")), offline},
       {game}},
      {"a crash after the failure: the offline page again; then the game",
       {online, game_failed, app(crash(0)), online},
       {game, "page offline/tr", "restart checker", "page offline/tr", game},
       {waiting, kCrashedShowingPage}},
      {"a failure after a crash reloaded the game",
       {online, app(crash(0)), game_failed, online},
       {game, game, "page offline/tr", "restart checker", game},
       {kCrashedReloadingGame, waiting}},
  });
}

TEST(EventHandler, CloseRequestAsksTheLoopToExitAndOtherNotificationsDoNothing) {
  HandlerState state;
  Recorder program;
  LoopControl control = LoopControl::Exit;
  handle_loop_event(state, program, program, LoopEvent::Other{}, control);
  EXPECT_EQ(control, LoopControl::Wait);
  handle_loop_event(state, program, program, LoopEvent::CloseRequested{}, control);
  EXPECT_EQ(control, LoopControl::Exit);
  EXPECT_TRUE(program.actions.empty());
  EXPECT_FALSE(state.game_loaded);
  EXPECT_FALSE(state.offline_page_shown);
}

TEST(EventHandler, OnlyTheReloadMessageBecomesAReloadRequest) {
  EventQueue queue;
  for (const char* body : {"retry", "Reload", "reload ", "", "[object Object]"}) {
    post_page_request(queue, body);
    EXPECT_FALSE(queue.pop().has_value()) << body;
  }
  post_page_request(queue, "reload");
  const auto event = queue.pop();
  ASSERT_TRUE(event.has_value());
  EXPECT_TRUE(std::holds_alternative<LoopEvent::ReloadRequested>(event->value));
}

TEST(EventLoop, HandlesEventsQueuedBeforeItStartsAndStopsAtTheCloseRequest) {
  auto queue = std::make_shared<EventQueue>();
  AppEventPoster poster(queue);
  ASSERT_TRUE(poster.post(AppEvent::Online{}));  // queued during start-up
  HandlerState state;
  Recorder program;
  std::vector<bool> iterations;
  int round = 0;
  run_event_loop(*queue, state, program, program, [&](bool may_block) {
    iterations.push_back(may_block);
    // The window system delivers a close request in the third round, with events behind it.
    if (++round == 3) {
      queue->push(LoopEvent::CloseRequested{});
      poster.post(AppEvent::OpenUrl{"https://example.test/never"});
    }
  });
  EXPECT_EQ(program.actions, (std::vector<std::string>{"url " + kGame}));
  // Start notification, Online, one blocking wait on the empty queue, then the close request.
  EXPECT_EQ(iterations, (std::vector<bool>{false, false, true, false}));
  EXPECT_TRUE(queue->pop().has_value()) << "the address behind the close request stays unhandled";
}

TEST(EventLoop, APostFromAnotherThreadWakesTheSleepingLoopAtOnce) {
  // The real default main context with nothing else to do: only the post can wake it, or, if
  // that fails, a watchdog 3 s later that ends the loop.
  using Clock = std::chrono::steady_clock;
  auto queue = std::make_shared<EventQueue>();
  struct Waker final : PageLoader, LoopServices {
    EventQueue* queue = nullptr;
    std::optional<Clock::time_point> loaded;
    void load_url(const std::string&) override {
      loaded = Clock::now();
      queue->push(LoopEvent::CloseRequested{});
    }
    void load_html(const std::string&) override {}
    void report(const std::string&) override {}
    void restart_checker() override {}
  } program;
  program.queue = queue.get();
  bool watchdog_fired = false;
  std::pair<EventQueue*, bool*> watch{queue.get(), &watchdog_fired};
  const guint watchdog = g_timeout_add(
      3000,
      [](gpointer data) {
        auto* self = static_cast<std::pair<EventQueue*, bool*>*>(data);
        *self->second = true;
        self->first->push(LoopEvent::CloseRequested{});
        return G_SOURCE_REMOVE;
      },
      &watch);
  Clock::time_point posted;
  std::thread checker([&] {
    std::this_thread::sleep_for(300ms);
    posted = Clock::now();
    AppEventPoster(queue).post(AppEvent::Online{});
  });
  HandlerState state;
  run_event_loop(*queue, state, program, program, [](bool may_block) {
    g_main_context_iteration(nullptr, may_block ? TRUE : FALSE);
  });
  checker.join();  // it ended 300 ms after it started
  if (!watchdog_fired) g_source_remove(watchdog);
  ASSERT_TRUE(program.loaded.has_value()) << "the post never woke the loop";
  EXPECT_LT(*program.loaded - posted, 100ms);
}

}  // namespace
