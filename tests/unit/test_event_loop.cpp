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
const std::string game = "url " + kGame;

// "url <address>" or "page <state>/<lang>" for the built-in page (its body class and lang).
std::string attribute(const std::string& html, const std::string& prefix) {
  const auto at = html.find(prefix);
  if (at == std::string::npos) return "?";
  const auto start = at + prefix.size();
  return html.substr(start, html.find('"', start) - start);
}

std::string describe(const LoopEvent& event) {
  if (std::holds_alternative<LoopEvent::CheckerRestartDue>(event.value)) return "checker due";
  if (std::holds_alternative<LoopEvent::CrashedPageDue>(event.value)) return "crashed page due";
  return "?";
}

// The view and the rest of the program as the handler drives them: "url <address>", "page
// <state>/<lang>" for the built-in page (its body class and lang), "restart checker", "after <ms>:
// <timer>"; and the lines for standard error. The first `restart_failures` restarts fail.
struct Recorder final : PageLoader, LoopServices {
  std::vector<std::string> actions;
  std::vector<std::string> lines;
  std::vector<std::string> rings;  // the class of each built-in page's html element
  int restart_failures = 0;
  void load_url(const std::string& url) override { actions.push_back("url " + url); }
  void load_html(const std::string& html) override {
    rings.push_back(attribute(html, "\" class=\""));  // the first class is the html element's
    actions.push_back("page " + attribute(html, "<body class=\"") + "/" +
                      attribute(html, "<html lang=\""));
  }
  void report(const std::string& line) override { lines.push_back(line); }
  std::optional<std::string> restart_checker() override {
    actions.push_back("restart checker");
    if (restart_failures == 0) return std::nullopt;
    --restart_failures;
    return "Resource temporarily unavailable";
  }
  void post_after(std::chrono::milliseconds delay, LoopEvent event) override {
    actions.push_back("after " + std::to_string(delay.count()) + " ms: " + describe(event));
  }
  void check_now() override { actions.push_back("check now"); }
};

const auto t0 = std::chrono::steady_clock::time_point() + 1000s;

LoopEvent app(AppEvent event) {
  return LoopEvent::App{std::move(event)};
}
LoopEvent crash_at(std::chrono::milliseconds at, WebProcessExit reason = WebProcessExit::Crashed) {
  return app(AppEvent::WebProcessEnded{reason, t0 + at});
}
LoopEvent crash(int seconds, WebProcessExit reason = WebProcessExit::Crashed) {
  return crash_at(std::chrono::seconds(seconds), reason);
}
LoopEvent open(const char* url) {
  return app(AppEvent::OpenUrl{url});
}
LoopEvent committed(const std::string& url) {
  return app(AppEvent::PageCommitted{url, false});
}
LoopEvent server_error(const std::string& uri) {
  return app(AppEvent::LoadFailed{uri, "the server answered 503", LoadError::Failed, false});
}
LoopEvent failed(const std::string& uri, LoadError error = LoadError::Failed,
                 bool after_commit = false) {
  return app(
      AppEvent::LoadFailed{uri, "Could not connect: Connection refused", error, after_commit});
}
const LoopEvent online = app(AppEvent::Online{});
const LoopEvent offline = app(AppEvent::Offline{});
const LoopEvent reload = LoopEvent::ReloadRequested{};
const LoopEvent built_in_committed = app(AppEvent::PageCommitted{"about:blank", true});
const LoopEvent built_in_loaded = app(AppEvent::PageLoaded{true});
const LoopEvent web_loaded = app(AppEvent::PageLoaded{false});
const LoopEvent game_committed = committed(kGame);
const LoopEvent game_failed = failed(kGame);
const LoopEvent checker_due = LoopEvent::CheckerRestartDue{};
const LoopEvent crashed_page_due = LoopEvent::CrashedPageDue{};
const LoopEvent pad_confirm = LoopEvent::PadConfirm{};

constexpr const char* kCrashedReloadingGame =
    "tarvik-korvo: web process crashed; loading the game again";
constexpr const char* kCrashedShowingPage =
    "tarvik-korvo: web process crashed; showing the page again";
constexpr const char* kCrashedStopped =
    "tarvik-korvo: web process crashed; stopped after 4 crashes in 60 s";
constexpr const char* kCrashedSlowly =
    "tarvik-korvo: web process crashed; stopped after 6 crashes, each less than 5 minutes after "
    "the last";
constexpr const char* kFailed =
    "tarvik-korvo: page failed to load (Could not connect: Connection refused); waiting for the "
    "game host again";
constexpr const char* kServerError =
    "tarvik-korvo: page failed to load (the server answered 503); waiting for the game host again";
constexpr const char* kCannotRestart =
    "tarvik-korvo: could not start the connectivity check again (Resource temporarily "
    "unavailable); trying again every 3 s";

struct Case {
  const char* name;
  std::vector<LoopEvent> events;
  std::vector<std::string> loads;  // and other actions, in order
  std::vector<std::string> lines = {};
  int restart_failures = 0;
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandlerState state{.language = Language::Turkish};
    Recorder program;
    program.restart_failures = c.restart_failures;
    for (const LoopEvent& event : c.events) {
      LoopControl control = LoopControl::Exit;
      handle_loop_event(state, program, program, event, control);
      EXPECT_EQ(control, LoopControl::Wait);
    }
    EXPECT_EQ(program.actions, c.loads);
    EXPECT_EQ(program.lines, c.lines);
  }
}

std::vector<LoopEvent> then(std::vector<LoopEvent> first, const std::vector<LoopEvent>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}
std::vector<std::string> plus(std::vector<std::string> first,
                              const std::vector<std::string>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

// `count` crashes `apart` from each other, the first at `from`.
std::vector<LoopEvent> every(std::chrono::seconds apart, int count,
                             std::chrono::seconds from = std::chrono::seconds(0)) {
  std::vector<LoopEvent> crashes;
  for (int i = 0; i < count; ++i) crashes.push_back(crash_at(from + i * apart));
  return crashes;
}

// Four crashes within a minute, on the checking page: the crashed state.
const std::vector<LoopEvent> four = {crash(0), crash(10), crash(20), crash(59)};
const std::vector<std::string> four_pages = {"page checking/tr", "page checking/tr",
                                             "page checking/tr", "page crashed/tr"};
const std::vector<std::string> four_lines = {kCrashedShowingPage, kCrashedShowingPage,
                                             kCrashedShowingPage, kCrashedStopped};

TEST(EventHandler, LoadsWhatEachSequenceOfEventsAsksFor) {
  run_cases({
      {"online", {online}, {game}},
      {"online twice loads the game once", {online, online}, {game}},
      {"offline after the game changes nothing", {online, offline}, {game}},
      {"offline thrice then online",
       {offline, offline, offline, online},
       {"page offline/tr", game}},
      {"https address", {open("https://example.test/a")}, {"url https://example.test/a"}},
      {"http address", {open("http://example.test/")}, {"url http://example.test/"}},
      {"the prefix alone passes", {open("http")}, {"url http"}},
      {"capital scheme dropped", {open("HTTPS://example.test/")}, {}},
      {"short, empty, mailto and about dropped",
       {open("htt"), open(""), open("mailto:a@example.test"), open("about:blank")},
       {}},
      {"address while checking, then the game replaces it",
       {open("https://example.test/x"), online},
       {"url https://example.test/x", game}},
      {"offline page is not reloaded after an address",
       {offline, open("https://example.test/y"), offline},
       {"page offline/tr", "url https://example.test/y"}},
      {"address after the game still loads",
       {online, open("https://example.test/z")},
       {game, "url https://example.test/z"}},
  });
}

// One group per row of the rule table beside the handler, in its order.
TEST(EventHandler, FollowsTheRuleTableRowByRow) {
  run_cases({
      // Online.
      {"checking + online: the game over the page", {online}, {game}},
      {"offline + online", {offline, online}, {"page offline/tr", game}},
      {"crashed + online", then(four, {online}), plus(four_pages, {game}), four_lines},
      {"loading the game + online", {online, online}, {game}},
      {"game + online", {online, game_committed, online}, {game}},
      // Offline.
      {"checking + offline: the offline page", {offline}, {"page offline/tr"}},
      {"offline + offline", {offline, offline}, {"page offline/tr"}},
      {"loading the game + offline", {online, offline}, {game}},
      {"game + offline", {online, game_committed, offline}, {game}},
      {"crashed + offline", then(four, {offline}), four_pages, four_lines},
      // OpenUrl: the address's commit decides, not the request.
      {"an address that committed ends the offline page: the game never replaces it",
       {offline, open("https://example.test/x"), committed("https://example.test/x"), online,
        offline},
       {"page offline/tr", "url https://example.test/x"}},
      // A web page committed, whichever way it came.
      {"a web page over the offline page is the game: online loads nothing",
       {offline, committed("https://" TK_EXPECTED_GAME_HOST "/level2"), online},
       {"page offline/tr"}},
      {"a web page over the crashed page: a later crash recovers again",
       then(four, {committed(kGame), crash(70)}), plus(four_pages, {game}),
       plus(four_lines, {kCrashedReloadingGame})},
      {"a web page that arrives whole ends a series of failed loads with one line",
       {online, game_failed, online, game_committed, web_loaded},
       {game, "page offline/tr", "restart checker", game},
       {kFailed, "tarvik-korvo: the game loaded again after 1 failed page load"}},
      {"one that breaks off after it committed is one more failure of the series",
       {online, game_failed, online, game_committed, failed(kGame, LoadError::Failed, true), online,
        game_committed, web_loaded},
       {game, "page offline/tr", "restart checker", game, "page offline/tr", "restart checker",
        game},
       {kFailed, "tarvik-korvo: the game loaded again after 2 failed page loads"}},
      {"the built-in page arriving ends nothing",
       {online, game_failed, built_in_committed, built_in_loaded},
       {game, "page offline/tr", "restart checker"},
       {kFailed}},
      // The built-in page committed: the handler's own load.
      {"built-in page committed changes nothing",
       {offline, built_in_committed, online, built_in_committed, game_committed},
       {"page offline/tr", game}},
      // Failed loads while the game loads: whatever ends it without a page strands the player.
      {"before commit: the offline page over the checking page, and the checker again",
       {online, game_failed},
       {game, "page offline/tr", "restart checker"},
       {kFailed}},
      {"over the offline page: it still shows, nothing is reloaded",
       {offline, online, game_failed},
       {"page offline/tr", game, "restart checker"},
       {kFailed}},
      {"a server error (its page held back)",
       {online, server_error(kGame)},
       {game, "page offline/tr", "restart checker"},
       {kServerError}},
      {"a download, or a type the engine will not show",
       {online, failed(kGame, LoadError::Interrupted)},
       {game, "page offline/tr", "restart checker"},
       {kFailed}},
      {"the connection drops after the game's page committed",
       {online, game_committed, failed(kGame, LoadError::Failed, true)},
       {game, "page offline/tr", "restart checker"},
       {kFailed}},
      {"cancelled by another load: ignored",
       {online, failed(kGame, LoadError::Cancelled), offline},
       {game}},
      {"a series: one line at its start, one when the game loaded again",
       {online, game_failed, online, game_failed, online, game_failed, online, game_committed,
        web_loaded},
       {game, "page offline/tr", "restart checker", game, "restart checker", game,
        "restart checker", game},
       {kFailed, "tarvik-korvo: the game loaded again after 3 failed page loads"}},
      {"a failure after a crash reloaded the game: nothing of the built-in page was left",
       {online, game_committed, crash(0), game_failed, online},
       {game, game, "page offline/tr", "restart checker", game},
       {kCrashedReloadingGame, kFailed}},
      // Failed loads while a web page shows: it stays, unless the game's own host is gone.
      {"a dead link to another host: the game stays, nothing is loaded",
       {online, game_committed, failed("https://example.test/next"),
        failed("http://" TK_EXPECTED_GAME_HOST ".example.test/"), online, offline},
       {game}},
      {"the game's host: the offline page, and the checker again",
       {online, game_committed, failed("https://" TK_EXPECTED_GAME_HOST "/level2")},
       {game, "page offline/tr", "restart checker"},
       {kFailed}},
      {"a host below the game's, over http: the same",
       {online, game_committed, failed("http://cdn." TK_EXPECTED_GAME_HOST "/x")},
       {game, "page offline/tr", "restart checker"},
       {kFailed}},
      {"the game's host, cancelled or a download: the page stays",
       {online, game_committed, failed("https://" TK_EXPECTED_GAME_HOST "/a", LoadError::Cancelled),
        failed("https://" TK_EXPECTED_GAME_HOST "/f.bin", LoadError::Interrupted)},
       {game}},
      {"a page the player went to breaks off after it committed: it stays",
       {online, game_committed, open("https://example.test/x"), committed("https://example.test/x"),
        failed("https://example.test/x", LoadError::Failed, true),
        failed("https://" TK_EXPECTED_GAME_HOST "/y", LoadError::Failed, true)},
       {game, "url https://example.test/x"}},
      {"not a web page: ignored",
       {online, game_committed, failed("about:blank"), failed("file:///tmp/x")},
       {game}},
      // Failed loads over the built-in page.
      {"over the crashed page (an address opened there): the offline page, the checker again",
       {online, crash(0), crash(1), crash(2), crash(3), open("https://example.test/x"),
        failed("https://example.test/x")},
       {game, game, game, game, "page crashed/tr", "url https://example.test/x", "page offline/tr",
        "restart checker"},
       {kCrashedReloadingGame, kCrashedReloadingGame, kCrashedReloadingGame, kCrashedStopped,
        kFailed}},
      {"while the checker still runs it is not started twice",
       {open("https://example.test/x"), failed("https://example.test/x"), offline, online},
       {"url https://example.test/x", "page offline/tr", game},
       {kFailed}},
      {"over the built-in page: cancelled, a download or after commit are ignored",
       {open("https://example.test/x"), failed("https://example.test/x", LoadError::Cancelled),
        failed("https://example.test/x", LoadError::Interrupted),
        failed("https://example.test/x", LoadError::Failed, true)},
       {"url https://example.test/x"}},
      // Crashes on the built-in page.
      {"checking page: that page again", {crash(0)}, {"page checking/tr"}, {kCrashedShowingPage}},
      {"offline page, out of memory: that page again",
       {offline, crash(0, WebProcessExit::ExceededMemoryLimit)},
       {"page offline/tr", "page offline/tr"},
       {"tarvik-korvo: web process exceeded its memory limit; showing the page again"}},
      {"an address opened over the checking page, not committed: that page again",
       {open("https://example.test/x"), crash(0)},
       {"url https://example.test/x", "page checking/tr"},
       {kCrashedShowingPage}},
      {"the fourth crash within 60 s shows the crashed state", four, four_pages, four_lines},
      {"a crash after the window slid reloads",
       {crash(0), crash(10), crash(20), crash(60)},
       {"page checking/tr", "page checking/tr", "page checking/tr", "page checking/tr"},
       {kCrashedShowingPage, kCrashedShowingPage, kCrashedShowingPage, kCrashedShowingPage}},
      // Crashes with the game.
      {"the game: the game again, not the address the player went to",
       {online, game_committed, open("https://example.test/level2"),
        committed("https://example.test/level2"), crash(0)},
       {game, "url https://example.test/level2", game},
       {kCrashedReloadingGame}},
      {"the game still loading: the game again",
       {online, crash(0)},
       {game, game},
       {kCrashedReloadingGame}},
      {"the fourth with the game",
       {online, crash(0), crash(1), crash(2), crash(3)},
       {game, game, game, game, "page crashed/tr"},
       {kCrashedReloadingGame, kCrashedReloadingGame, kCrashedReloadingGame, kCrashedStopped}},
      // Slower crashes: a series of crashes each less than 5 minutes after the last ends at the
      // sixth.
      {"every 20 s: never 4 in a minute, but the sixth ends it",
       {online, crash(0), crash(20), crash(40), crash(60), crash(80), crash(100)},
       {game, game, game, game, game, game, "page crashed/tr"},
       plus(std::vector<std::string>(5, kCrashedReloadingGame), {kCrashedSlowly})},
      {"every 4 min 59 s: the sixth ends it",
       then({online}, every(299s, 6)),
       {game, game, game, game, game, game, "page crashed/tr"},
       plus(std::vector<std::string>(5, kCrashedReloadingGame), {kCrashedSlowly})},
      {"every 5 min: each crash is a series of its own", then({online}, every(300s, 8)),
       std::vector<std::string>(9, game), std::vector<std::string>(8, kCrashedReloadingGame)},
      {"a gap of 5 min starts a new series",
       then({online}, then(every(20s, 5), every(20s, 6, 380s))),
       plus(std::vector<std::string>(11, game), {"page crashed/tr"}),
       plus(std::vector<std::string>(10, kCrashedReloadingGame), {kCrashedSlowly})},
      {"on the built-in page too", every(60s, 6),
       plus(std::vector<std::string>(5, "page checking/tr"), {"page crashed/tr"}),
       plus(std::vector<std::string>(5, kCrashedShowingPage), {kCrashedSlowly})},
      {"reload forgets the series",
       then(then({online}, every(60s, 6)), then({reload}, every(60s, 5, 400s))),
       plus(std::vector<std::string>(6, game),
            plus({"page crashed/tr"}, std::vector<std::string>(6, game))),
       plus(std::vector<std::string>(5, kCrashedReloadingGame),
            plus({kCrashedSlowly}, std::vector<std::string>(5, kCrashedReloadingGame)))},
      // The crashed page's own crashes: shown again, at most once a second.
      {"the crashed page's own crashes",
       then(four, {crash(70), crash_at(70500ms), crash_at(70700ms), crashed_page_due, crash(75),
                   crash(76)}),
       plus(four_pages, {"page crashed/tr", "after 500 ms: crashed page due", "page crashed/tr",
                         "page crashed/tr", "page crashed/tr"}),
       plus(four_lines, {kCrashedShowingPage})},
      {"its second second: the bound counts from when the page was last shown",
       then(four, {crash(70), crash_at(70500ms), crashed_page_due, crash_at(71500ms),
                   crash_at(71600ms), crashed_page_due, crash(73)}),
       plus(four_pages, {"page crashed/tr", "after 500 ms: crashed page due", "page crashed/tr",
                         "after 500 ms: crashed page due", "page crashed/tr", "page crashed/tr"}),
       plus(four_lines, {kCrashedShowingPage})},
      {"a second time crashed: its own crash gets its line again",
       then(then(four, {crash(70), reload}), then(every(1s, 4, 100s), {crash(110)})),
       plus(plus(four_pages, {"page crashed/tr", "page checking/tr"}),
            {"page checking/tr", "page checking/tr", "page checking/tr", "page crashed/tr",
             "page crashed/tr"}),
       plus(plus(four_lines, {kCrashedShowingPage}),
            {kCrashedShowingPage, kCrashedShowingPage, kCrashedShowingPage, kCrashedStopped,
             kCrashedShowingPage})},
      {"its crash the moment it was shown: shown again a second later",
       then(four, {crash(59), crashed_page_due}),
       plus(four_pages, {"after 1000 ms: crashed page due", "page crashed/tr"}),
       plus(four_lines, {kCrashedShowingPage})},
      {"crashed page due after something else replaced it: nothing",
       then(four, {crash_at(59500ms), online, crashed_page_due}),
       plus(four_pages, {"after 500 ms: crashed page due", game}),
       plus(four_lines, {kCrashedShowingPage})},
      {"termination asked for by the program itself is ignored",
       {online, crash(0, WebProcessExit::TerminatedByApi)},
       {game}},
      // Reload.
      {"reload while crashed on the checking page: that page, and a fresh window",
       then(four, {reload, crash(61), crash(62), crash(63)}),
       plus(four_pages,
            {"page checking/tr", "page checking/tr", "page checking/tr", "page checking/tr"}),
       plus(four_lines, {kCrashedShowingPage, kCrashedShowingPage, kCrashedShowingPage})},
      {"reload while crashed on the offline page: the offline page",
       {offline, crash(0), crash(1), crash(2), crash(3), reload},
       {"page offline/tr", "page offline/tr", "page offline/tr", "page offline/tr",
        "page crashed/tr", "page offline/tr"},
       {kCrashedShowingPage, kCrashedShowingPage, kCrashedShowingPage, kCrashedStopped}},
      {"reload while crashed after the game: the game",
       {online, crash(0), crash(1), crash(2), crash(3), reload},
       {game, game, game, game, "page crashed/tr", game},
       {kCrashedReloadingGame, kCrashedReloadingGame, kCrashedReloadingGame, kCrashedStopped}},
      // A pad's A or Start: the built-in page's button.
      {"offline: as Try again",
       {offline, pad_confirm, pad_confirm},
       {"page offline/tr", "check now", "check now"}},
      {"crashed: as Reload", then(four, {pad_confirm}), plus(four_pages, {"page checking/tr"}),
       four_lines},
      {"crashed after the game: the game again",
       {online, crash(0), crash(1), crash(2), crash(3), pad_confirm},
       {game, game, game, game, "page crashed/tr", game},
       {kCrashedReloadingGame, kCrashedReloadingGame, kCrashedReloadingGame, kCrashedStopped}},
      {"checking, loading and playing: the game has the pad to itself",
       {pad_confirm, online, pad_confirm, game_committed, pad_confirm},
       {game}},
      {"reload at any other time is ignored",
       {reload, offline, reload, online, reload, game_committed, reload},
       {"page offline/tr", game}},
      // The checker cannot be started again.
      {"a restart that fails: one line, and tried every 3 s until it starts",
       {online, game_failed, checker_due, checker_due, online},
       {game, "page offline/tr", "restart checker", "after 3000 ms: checker due", "restart checker",
        "after 3000 ms: checker due", "restart checker", game},
       {kFailed, kCannotRestart},
       2},
      {"started on its second try: the next failure starts it again",
       {online, game_failed, checker_due, online, game_committed, web_loaded,
        failed("https://" TK_EXPECTED_GAME_HOST "/y")},
       {game, "page offline/tr", "restart checker", "after 3000 ms: checker due", "restart checker",
        game, "page offline/tr", "restart checker"},
       {kFailed, kCannotRestart, "tarvik-korvo: the game loaded again after 1 failed page load",
        kFailed},
       1},
      {"not needed any more when it is due: a later failure starts it",
       {online, game_failed, open("https://example.test/x"), committed("https://example.test/x"),
        web_loaded, checker_due, failed("https://" TK_EXPECTED_GAME_HOST "/y")},
       {game, "page offline/tr", "restart checker", "after 3000 ms: checker due",
        "url https://example.test/x", "page offline/tr", "restart checker"},
       {kFailed, kCannotRestart, "tarvik-korvo: the game loaded again after 1 failed page load",
        kFailed},
       1},
      {"due while it runs: nothing", {checker_due, online}, {game}},
  });
}

TEST(EventHandler, OnlyAServerErrorWhileTheGameLoadsIsHeldBack) {
  for (Screen screen :
       {Screen::Checking, Screen::Offline, Screen::Crashed, Screen::LoadingGame, Screen::Game}) {
    for (unsigned status :
         {200u, 204u, 302u, 400u, 403u, 404u, 429u, 499u, 500u, 502u, 503u, 504u, 599u, 600u}) {
      const bool expected = screen == Screen::LoadingGame && status >= 500 && status < 600;
      HandlerState state;
      state.screen = screen;
      EXPECT_EQ(holds_back_response(state, status), expected)
          << static_cast<int>(screen) << " " << status;
    }
  }
}

TEST(EventHandler, TheGamesHostIsItsNameOrOneBelowIt) {
  const std::pair<const char*, bool> cases[] = {
      {"https://" TK_EXPECTED_GAME_HOST "/?src=desktop", true},
      {"http://" TK_EXPECTED_GAME_HOST, true},
      {"https://cdn." TK_EXPECTED_GAME_HOST "/a.js", true},
      {"https://player@" TK_EXPECTED_GAME_HOST ":8443/", true},
      {"https://not" TK_EXPECTED_GAME_HOST "/", false},
      {"https://" TK_EXPECTED_GAME_HOST ".example.test/", false},
      {"https://example.test/?next=" TK_EXPECTED_GAME_HOST, false},
      {"file:///" TK_EXPECTED_GAME_HOST, false},
      {"ftp://" TK_EXPECTED_GAME_HOST "/", false},
      {"not an address", false},
  };
  for (const auto& [uri, expected] : cases) EXPECT_EQ(on_game_host(uri), expected) << uri;
}

TEST(EventHandler, EveryBuiltInPageTurnsItsRingAsTheViewDraws) {
  for (const auto& [ring, expected] :
       {std::pair{RingMotion::Turned, "turned"}, std::pair{RingMotion::Drawn, "drawn"}}) {
    HandlerState state{.language = Language::English, .ring = ring};
    Recorder program;
    LoopControl control;
    for (const LoopEvent& event : then({offline, online, game_failed}, four)) {
      handle_loop_event(state, program, program, event, control);
    }
    EXPECT_EQ(program.actions.front(), "page offline/en");
    EXPECT_EQ(program.actions.back(), "page crashed/en");
    EXPECT_EQ(program.rings, std::vector<std::string>(program.rings.size(), expected));
    EXPECT_GE(program.rings.size(), 5u);
  }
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
  EXPECT_EQ(state.screen, Screen::Checking);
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
    std::optional<std::string> restart_checker() override { return std::nullopt; }
    void post_after(std::chrono::milliseconds, LoopEvent) override {}
    void check_now() override {}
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
