// The main loop's decisions: what the view loads, and what goes to standard error, for each
// sequence of events.

#include <gtest/gtest.h>

#include <glib.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rules/event_handler.h"

namespace {

using namespace std::chrono_literals;

// Joined at compile time from literals and the TK_EXPECTED_GAME_HOST macro, so the expectations
// follow the host the build was given. It has to equal the address the handler loads as GameLoad,
// character for character: Recorder::load_url compares whole strings, and a different query would
// mark every load of the game.
const std::string kGame = "https://" TK_EXPECTED_GAME_HOST "/?src=desktop";
// The action text Recorder writes for a proper load of the game. An extra mark, such as
// (revisited), makes a different string, so a case that lists game also checks the Arrival the
// handler passed.
const std::string game = "url " + kGame;

// "url <address>" or "page <state>/<lang>" for the built-in page (its body class and lang).
std::string attribute(const std::string& html, const std::string& prefix) {
  // A plain text search, not a parser: it takes the first match of the prefix and the text up to
  // the next quote. A missing prefix gives ?, which then shows in the recorded action. Without a
  // closing quote find returns npos, the length becomes huge and substr stops at the end of the
  // page.
  const auto at = html.find(prefix);
  if (at == std::string::npos) return "?";
  const auto start = at + prefix.size();
  return html.substr(start, html.find('"', start) - start);
}

// Names the timer events the cases expect the handler to post. Another event gives ?, so a wrong
// one handed to post_after fails the comparison of actions. A new timer event needs its own line
// here before a case can name it.
std::string describe(const LoopEvent& event) {
  if (std::holds_alternative<LoopEvent::CheckerRestartDue>(event.value)) return "checker due";
  if (std::holds_alternative<LoopEvent::CrashedPageDue>(event.value)) return "crashed page due";
  if (std::holds_alternative<LoopEvent::GameLoadDue>(event.value)) return "game load due";
  if (std::holds_alternative<LoopEvent::FullscreenNoticeDue>(event.value)) return "notice due";
  return "?";
}

// Zero point for the times in the cases: crash(70) means t0 + 70 s. It lies 1000 s after the
// clock's epoch, so a default time_point, which is the epoch itself, is 1000 s in the past and
// cannot be mistaken for the start of a case.
const auto t0 = std::chrono::steady_clock::time_point() + 1000s;

// The view and the rest of the program as the handler drives them: "url <address>" (with " (a
// link)" and the like for what is not the game's own load or a page's doing), "page
// <state>/<lang>" for the built-in page (its body class and lang), "back to <index>" in the
// history (`history` before the current page), "show pop-up <id>", "close pop-up <id>", "leave
// full screen", "restart checker" (its first check after a wait, or "... at once"), "after <ms>:
// <timer>"; and the lines for standard error. The first `restart_failures` restarts fail. Its
// clock starts at t0 and moves only when told; its random fraction is `fraction`.
struct Recorder final : PageLoader, LoopServices {
  std::vector<std::string> actions;
  std::vector<std::string> lines;
  std::vector<std::string> rings;  // the class of each built-in page's html element
  std::vector<std::string> history;
  // Counts down: each failing restart takes one off, and a restart at 0 succeeds. With 2, the
  // first two calls return an error and the third starts the checker.
  int restart_failures = 0;
  // Moved by the loops that replay steps; handling an event does not advance it. The times inside
  // crash and pad events are separate and may lie ahead of it, as with crash(70) while the clock
  // still reads t0.
  std::chrono::steady_clock::time_point clock = t0;
  double fraction = 0;
  void load_url(const std::string& url, Arrival arrival) override {
    const bool the_game = url == kGame;
    // True in two wrong situations: the start address loaded with another Arrival, or another
    // address loaded as GameLoad. Both get a text that no expectation contains. After this branch
    // GameLoad can only go with kGame, so the last branch serves both a proper load of the game
    // and an address opened ByThePage.
    if (the_game != (arrival == Arrival::GameLoad)) {
      actions.push_back("url " + url + " (the game's own load?)");
    } else if (arrival == Arrival::ByALink) {
      actions.push_back("url " + url + " (a link)");
    } else if (arrival == Arrival::Revisit) {
      actions.push_back("url " + url + " (revisited)");
    } else {
      actions.push_back("url " + url);
    }
  }
  // A fixed list set by the case. Loads and go_back_to do not change it, so a case writes the
  // history as it stands when the way back is asked for.
  std::vector<std::string> back_history() const override { return history; }
  void go_back_to(std::size_t index) override {
    actions.push_back("back to " + std::to_string(index));
  }
  void show_popup(int id) override { actions.push_back("show pop-up " + std::to_string(id)); }
  void close_popup(int id) override { actions.push_back("close pop-up " + std::to_string(id)); }
  void leave_page_fullscreen() override { actions.push_back("leave full screen"); }
  void load_html(const std::string& html) override {
    // The search text starts with a closing quote, so it matches a class that follows another
    // quoted attribute, as on the html element after its lang. The class of the body follows the
    // tag name directly and does not match. The result is kept apart from actions, so the other
    // cases do not depend on the ring.
    rings.push_back(attribute(html, "\" class=\""));  // the first class is the html element's
    actions.push_back("page " + attribute(html, "<body class=\"") + "/" +
                      attribute(html, "<html lang=\""));
  }
  void report(const std::string& line) override { lines.push_back(line); }
  std::optional<std::string> restart_checker(FirstCheck first) override {
    // Written down before the outcome is decided, so an attempt that fails is among the expected
    // actions too. An empty optional then means the checker started; a text is the reason it did
    // not, and comes back inside kCannotRestart.
    actions.push_back(first == FirstCheck::AtOnce ? "restart checker at once" : "restart checker");
    if (restart_failures == 0) return std::nullopt;
    --restart_failures;
    return "Resource temporarily unavailable";
  }
  // Only notes the timer; nothing fires by itself here. A case that wants the timer to end puts
  // the due event among its own steps, after the wait it chooses, and so can also deliver it
  // early, late or after it lost its meaning.
  void post_after(std::chrono::milliseconds delay, LoopEvent event) override {
    actions.push_back("after " + std::to_string(delay.count()) + " ms: " + describe(event));
  }
  void check_now() override { actions.push_back("check now"); }
  std::chrono::steady_clock::time_point now() override { return clock; }
  double random_fraction() override { return fraction; }
};

// One step of a case: an event for the handler, or time passing.
struct Step {
  // Lets a case list bare events: each converts to a Step with no waiting time. The clock moves
  // before the event is handled, so an event built this way happens at the same moment as the one
  // before it.
  Step(LoopEvent e) : event(std::move(e)) {}  // NOLINT: implicit on purpose
  // Explicit, so a bare duration in a list of steps does not compile and has to be written as
  // wait(5s). The event stays empty, and run_cases then moves the clock without calling the
  // handler.
  explicit Step(std::chrono::milliseconds passes) : wait(passes) {}
  std::optional<LoopEvent> event;
  std::chrono::milliseconds wait{0};
};
Step wait(std::chrono::milliseconds passes) {
  return Step(passes);
}

LoopEvent app(AppEvent event) {
  return LoopEvent::App{std::move(event)};
}
// The time of the crash is part of the event, counted from t0, and Recorder's clock is not
// touched. The crash limits can thus be tested without waits: crash(0) and crash(59) are 59 s
// apart although no time passes between the two steps.
LoopEvent crash_at(std::chrono::milliseconds at, WebProcessExit reason = WebProcessExit::Crashed) {
  return app(AppEvent::WebProcessEnded{reason, t0 + at});
}
LoopEvent crash(int seconds, WebProcessExit reason = WebProcessExit::Crashed) {
  return crash_at(std::chrono::seconds(seconds), reason);
}
LoopEvent open(const char* url, Arrival arrival = Arrival::ByThePage) {
  return app(AppEvent::OpenUrl{url, arrival});
}
// The two false values say that the page is not the built-in one and not secure. It is the flag,
// not the address, that marks the built-in page, so committed("about:blank") is a page the handler
// did not load.
LoopEvent committed(const std::string& url, Arrival arrival = Arrival::ByThePage) {
  return app(AppEvent::PageCommitted{url, false, false, arrival});
}
// A server's answer, held back, to a navigation that began as `arrival` says.
LoopEvent server_answer(const std::string& uri, unsigned status = 503,
                        std::optional<std::chrono::seconds> retry_after = std::nullopt,
                        Arrival arrival = Arrival::ByThePage) {
  // A held-back answer is a LoadFailed from before the commit, with the HTTP status and perhaps a
  // Retry-After delay. The text built from the status comes back in the report, so 503 has to give
  // the wording in kServerError.
  AppEvent::LoadFailed failure{
      uri,        "the server answered " + std::to_string(status), LoadError::Failed, false, status,
      retry_after};
  failure.arrival = arrival;
  return app(failure);
}
LoopEvent server_error(const std::string& uri) {
  return server_answer(uri);
}
// A load cancelled with nothing in its place (stopped), or by another load.
LoopEvent stopped(const std::string& uri) {
  // Same text and error as replaced() below; only the replaced flag is missing, and it decides.
  // For the game's own load, a stopped one leads to the offline page and a line, while a replaced
  // one is ignored.
  return app(AppEvent::LoadFailed{uri, "Load request cancelled", LoadError::Cancelled, false});
}
LoopEvent replaced(const std::string& uri) {
  AppEvent::LoadFailed failure{uri, "Load request cancelled", LoadError::Cancelled, false};
  failure.replaced = true;
  return app(failure);
}
// Carries the time of the press, which the handler compares with the time the crashed page came on
// the screen. If that was at 1 s, a press at 999 ms does not count for the page and one at 1 s
// does.
LoopEvent pad_at(std::chrono::milliseconds at) {
  return LoopEvent::PadConfirm{t0 + at};
}
// No server answered, so the doubling waits do not apply: the next Online loads the game at once,
// unless the player pressed Try again before it. With after_commit true the page had already
// replaced the one before it when the connection broke.
LoopEvent failed(const std::string& uri, LoadError error = LoadError::Failed,
                 bool after_commit = false) {
  return app(
      AppEvent::LoadFailed{uri, "Could not connect: Connection refused", error, after_commit});
}
const LoopEvent online = app(AppEvent::Online{});
const LoopEvent offline = app(AppEvent::Offline{});
const LoopEvent reload = LoopEvent::ReloadRequested{};
const LoopEvent built_in_committed = app(AppEvent::PageCommitted{"about:blank", true});
// A commit means that a page took the place of the one before it, PageLoaded that it arrived
// whole. The difference counts twice: a series of failed loads ends, with its line, at web_loaded,
// and the crashed page takes a pad's press only after built_in_loaded.
const LoopEvent built_in_loaded = app(AppEvent::PageLoaded{true});
const LoopEvent web_loaded = app(AppEvent::PageLoaded{false});
// Built from kGame at program start, so it has to stay below it: objects at namespace scope in one
// source file are initialised from top to bottom, and an earlier use would read a string that is
// not yet constructed.
const LoopEvent game_committed = committed(kGame);
const LoopEvent game_failed = failed(kGame);
const LoopEvent checker_due = LoopEvent::CheckerRestartDue{};
const LoopEvent crashed_page_due = LoopEvent::CrashedPageDue{};
const LoopEvent pad_confirm = LoopEvent::PadConfirm{t0};
const LoopEvent try_again = LoopEvent::TryAgain{};
const LoopEvent game_load_due = LoopEvent::GameLoadDue{};
const LoopEvent page_on_screen = LoopEvent::PageOnScreen{};
// A page committed that the handler did not load: the engine reloaded the built-in page.
const LoopEvent foreign_committed = committed("about:blank");

constexpr const char* kCrashedReloadingGame =
    "tarvik-korvo: web process crashed; loading the game again";
constexpr const char* kCrashedShowingPage =
    "tarvik-korvo: web process crashed; showing the page again";
// The fast limit. In four the first crash is at 0 and the last at 59 s, so all lie inside the
// window. With the last at 60 s the first has slid out, and the page is loaded again instead.
constexpr const char* kCrashedStopped =
    "tarvik-korvo: web process crashed; stopped after 4 crashes in 60 s";
// The slow limit. Crashes 299 s apart reach it at the sixth, 1495 s after the first, though no
// minute holds four of them. A gap of exactly 300 s starts a new count.
constexpr const char* kCrashedSlowly =
    "tarvik-korvo: web process crashed; stopped after 6 crashes, each less than 5 minutes after "
    "the last";
// The part in brackets is the text from failed(), so the two have to change together. In a series
// of failures the line is expected once, at the first of them.
constexpr const char* kFailed =
    "tarvik-korvo: page failed to load (Could not connect: Connection refused); waiting for the "
    "game host again";
constexpr const char* kServerError =
    "tarvik-korvo: page failed to load (the server answered 503); waiting for the game host again";
constexpr const char* kStopped =
    "tarvik-korvo: page failed to load (Load request cancelled); waiting for the game host again";
// Expected when a page the handler did not load commits while the game is loading. No LoadFailed
// comes with it, so the words in brackets are the handler's own.
constexpr const char* kReplaced =
    "tarvik-korvo: page failed to load (the load was replaced); waiting for the game host again";
// The number counts the failed page loads of the series, and 1 takes the singular. Cases with 2 or
// 3 failures write out the plural themselves.
constexpr const char* kLoadedAgain = "tarvik-korvo: the game loaded again after 1 failed page load";
// Contains the error text of Recorder::restart_checker. It is expected once however many tries
// fail: two failures give two timers of 3000 ms but one line.
constexpr const char* kCannotRestart =
    "tarvik-korvo: could not start the connectivity check again (Resource temporarily "
    "unavailable); trying again every 3 s";

// One scenario: the steps go in, and both lists have to come out exactly, in order and in number.
// An omitted lines is empty, so such a case claims that nothing goes to standard error.
struct Case {
  const char* name;
  std::vector<Step> events;
  std::vector<std::string> loads;  // and other actions, in order
  std::vector<std::string> lines = {};
  int restart_failures = 0;
  std::vector<std::string> history = {};  // before the current page, oldest first
};

// Each case starts from its own copy of start and a new Recorder, so no crash count, series of
// failures or waiting load passes to the next one, and cases can be added or moved freely. The
// default start is in Turkish, hence the /tr in the expected pages.
void run_cases(const std::vector<Case>& cases,
               const HandlerState& start = HandlerState{.language = Language::Turkish}) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandlerState state = start;
    Recorder program;
    program.restart_failures = c.restart_failures;
    program.history = c.history;
    for (const Step& step : c.events) {
      program.clock += step.wait;
      if (!step.event) continue;
      // Starts with the opposite of the expected value, so the handler has to write Wait itself
      // for each event; one that leaves control alone fails the check below. A close request
      // cannot stand in a case for the same reason, since it asks for Exit.
      LoopControl control = LoopControl::Exit;
      handle_loop_event(state, program, program, *step.event, control);
      EXPECT_EQ(control, LoopControl::Wait);
    }
    EXPECT_EQ(program.actions, c.loads);
    EXPECT_EQ(program.lines, c.lines);
  }
}

std::vector<Step> then(std::vector<Step> first, const std::vector<Step>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}
// The counterpart of then() for expected texts. The crashes in four are replayed from the start in
// each case that builds on them, so such a case needs four_pages and four_lines at the head of its
// expectations. The first list is a copy, and the shared ones stay unchanged.
std::vector<std::string> plus(std::vector<std::string> first,
                              const std::vector<std::string>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

// `count` crashes `apart` from each other, the first at `from`.
std::vector<Step> every(std::chrono::seconds apart, int count,
                        std::chrono::seconds from = std::chrono::seconds(0)) {
  std::vector<Step> crashes;
  // Crash i is at from + i * apart: every(20s, 6, 380s) gives 380, 400, 420, 440, 460 and 480 s. A
  // count of 0 gives no steps.
  for (int i = 0; i < count; ++i) crashes.push_back(crash_at(from + i * apart));
  return crashes;
}

// Try again pressed once a second, `count` times.
std::vector<Step> pressed_every_second(int count) {
  std::vector<Step> presses;
  // The wait comes before the press, so presses fall 1 s, 2 s and so on after the current moment,
  // and the clock stands at the last press when the steps end: five presses move it 5 s.
  for (int i = 0; i < count; ++i) presses.insert(presses.end(), {wait(1s), try_again});
  return presses;
}

// Four crashes within a minute, on the checking page: the crashed state.
const std::vector<Step> four = {crash(0), crash(10), crash(20), crash(59)};
// The first three crashes load the checking page again; the fourth reaches the limit and loads the
// crashed page. The checking page a case starts on is part of the starting state, not a load, and
// so is not in the list.
const std::vector<std::string> four_pages = {"page checking/tr", "page checking/tr",
                                             "page checking/tr", "page crashed/tr"};
const std::vector<std::string> four_lines = {kCrashedShowingPage, kCrashedShowingPage,
                                             kCrashedShowingPage, kCrashedStopped};

// Checks the plain choices from the starting page. An opened address has to begin with http in
// small letters: http alone passes, while htt, HTTPS, mailto and about are dropped without an
// action or a line. An address opened but not committed does not keep the game away, so the next
// Online still loads it. Repeated Online or Offline events load nothing a second time.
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
  // Each row starts afresh. The row with the 5-minute gap shows how the crash limits count:
  // crashes come at 0, 20, 40, 60 and 80 s, then from 380 s on. The gap of 300 s is not less than
  // 5 minutes, so the crash at 380 s is the first of a new series, and the sixth of that series,
  // at 480 s, stops the reloads. Four crashes in a row span exactly 60 s here, which is just too
  // long for the fast limit.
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
       {online, game_failed, wait(5s), online, game_committed, web_loaded},
       {game, "page offline/tr", "restart checker", game},
       {kFailed, "tarvik-korvo: the game loaded again after 1 failed page load"}},
      {"one that breaks off after it committed is one more failure of the series",
       {online, game_failed, wait(5s), online, game_committed,
        failed(kGame, LoadError::Failed, true), wait(5s), online, game_committed, web_loaded},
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
      {"cancelled by another load: ignored", {online, replaced(kGame), offline}, {game}},
      {"a series: one line at its start, one when the game loaded again",
       {online, game_failed, wait(5s), online, game_failed, wait(5s), online, game_failed, wait(5s),
        online, game_committed, web_loaded},
       {game, "page offline/tr", "restart checker", game, "restart checker", game,
        "restart checker", game},
       {kFailed, "tarvik-korvo: the game loaded again after 3 failed page loads"}},
      {"a failure after a crash reloaded the game: nothing of the built-in page was left",
       {online, game_committed, crash(0), game_failed, wait(5s), online},
       {game, game, "page offline/tr", "restart checker", game},
       {kCrashedReloadingGame, kFailed}},
      // Failed loads while a web page shows: it stays, unless the game's own host is gone.
      {"dead links while the host answers: the game stays, the host is asked each time",
       {online, game_committed, failed("https://example.test/next"),
        failed("http://" TK_EXPECTED_GAME_HOST ".example.test/"), online, offline},
       {game, "restart checker at once", "check now"}},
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
      {"crashed, on screen: as Reload",
       then(four, {built_in_committed, built_in_loaded, pad_confirm}),
       plus(four_pages, {"page checking/tr"}), four_lines},
      {"crashed after the game: the game again",
       {online, crash(0), crash(1), crash(2), crash(3), built_in_committed, built_in_loaded,
        pad_confirm},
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
       {online, game_failed, checker_due, checker_due, wait(5s), online},
       {game, "page offline/tr", "restart checker", "after 3000 ms: checker due", "restart checker",
        "after 3000 ms: checker due", "restart checker", game},
       {kFailed, kCannotRestart},
       2},
      {"started on its second try: the next failure starts it again",
       {online, game_failed, checker_due, wait(5s), online, game_committed, web_loaded,
        failed("https://" TK_EXPECTED_GAME_HOST "/y")},
       {game, "page offline/tr", "restart checker", "after 3000 ms: checker due", "restart checker",
        game, "restart checker at once"},
       {kFailed, kCannotRestart, kLoadedAgain},
       1},
      {"not needed any more when it is due: a later failure starts it",
       {online, game_failed, open("https://example.test/x"), committed("https://example.test/x"),
        web_loaded, checker_due, failed("https://" TK_EXPECTED_GAME_HOST "/y")},
       {game, "page offline/tr", "restart checker", "after 3000 ms: checker due",
        "url https://example.test/x", "restart checker at once"},
       {kFailed, kCannotRestart, kLoadedAgain},
       1},
      {"due while it runs: nothing", {checker_due, online}, {game}},
      {"due while the crashed page shows: started again",
       then({online, game_failed}, then(four, {checker_due, online})),
       plus({game, "page offline/tr", "restart checker", "after 3000 ms: checker due"},
            plus({"page offline/tr", "page offline/tr", "page offline/tr", "page crashed/tr"},
                 {"restart checker", game})),
       {kFailed, kCannotRestart, kCrashedShowingPage, kCrashedShowingPage, kCrashedShowingPage,
        kCrashedStopped},
       1},
  });
}

// What the engine's menu, the game's own loads and the server's answers do once the game has been
// asked for: whatever happens, a screen from which the game comes back by itself.
TEST(EventHandler, NothingLeavesThePlayerWhereNothingWillReplaceIt) {
  const std::string level2 = "https://" TK_EXPECTED_GAME_HOST "/level2";
  // For a server's error, who caused the navigation decides: 503 for level2 by the page's own
  // doing ends on the offline page, while the same answer to a link the player followed leaves the
  // game up. A failure before the commit without a server's answer, while a web page shows,
  // decides nothing yet: the checker is asked at once, and only an Offline after it brings the
  // offline page. From there, the next Online loads the game from its start address, not the page
  // that failed.
  run_cases({
      // The engine reloads the built-in page (its menu's Reload, say): the page is loaded again,
      // in its state, and the game still comes.
      {"the offline page reloaded by the engine",
       {offline, foreign_committed, online},
       {"page offline/tr", "page offline/tr", game}},
      {"the checking page", {foreign_committed, online}, {"page checking/tr", game}},
      {"the crashed page", then(four, {foreign_committed}), plus(four_pages, {"page crashed/tr"}),
       four_lines},
      {"while the game loads: its load is gone, so the offline page and the checker",
       {online, foreign_committed, wait(5s), online},
       {game, "page offline/tr", "restart checker", game},
       {kReplaced}},
      {"the game itself goes to a page that is not on the web: still the game",
       {online, game_committed, committed("about:blank"), online, offline},
       {game}},
      // The game's load cancelled: by another load, nothing; stopped, the game did not come.
      {"the game's load stopped with nothing in its place",
       {online, stopped(kGame), wait(5s), online},
       {game, "page offline/tr", "restart checker", game},
       {kStopped}},
      {"the game's load replaced by an address it was asked to open",
       {online, open("https://example.test/x"), replaced(kGame)},
       {game, "url https://example.test/x"}},
      {"a load stopped while the game shows: the game stays",
       {online, game_committed, stopped(level2)},
       {game}},
      // The server's answers at any time.
      {"a reload of the game answered 502: the offline page, then the game once served",
       {online, game_committed, web_loaded,
        server_answer(level2, 502, std::nullopt, Arrival::Revisit), wait(5s), online},
       {game, "page offline/tr", "restart checker", game},
       {"tarvik-korvo: page failed to load (the server answered 502); waiting for the game host "
        "again"}},
      {"the game goes to its own start address and it answers 503",
       {online, committed(kGame + "&moved"), server_answer(kGame)},
       {game, "page offline/tr", "restart checker"},
       {kServerError}},
      {"the address its load committed at, after a redirect",
       {online, committed("https://play.example.test/"),
        server_answer("https://play.example.test/")},
       {game, "page offline/tr", "restart checker"},
       {kServerError}},
      {"the game's own host turns one of its next pages away: the offline page, then the game "
       "from its start address",
       {online, game_committed, web_loaded, server_answer(level2), wait(5s), online},
       {game, "page offline/tr", "restart checker", game},
       {kServerError}},
      {"so does the host its load committed at",
       {online, committed("https://play.example.test/"),
        server_answer("https://play.example.test/x")},
       {game, "page offline/tr", "restart checker"},
       {kServerError}},
      {"the launcher moves on by itself to another host of its site, which answers 503",
       {online, game_committed, web_loaded,
        server_answer("https://play." TK_EXPECTED_GAME_HOST "/"), wait(5s), online},
       {game, "page offline/tr", "restart checker", game},
       {kServerError}},
      {"a link the player followed to a neighbour answers 503: the game stays, as for a dead link",
       {online, game_committed,
        server_answer("https://status." TK_EXPECTED_GAME_HOST "/", 503, std::nullopt,
                      Arrival::ByALink),
        offline, online},
       {game}},
      {"so does a link to a page of the game's own host",
       {online, game_committed, server_answer(level2, 503, std::nullopt, Arrival::ByALink)},
       {game}},
      {"and another site answering a page it went to by itself, or a reload of it",
       {online, game_committed, committed("https://shop.test/", Arrival::ByALink),
        server_answer("https://shop.test/next"),
        server_answer("https://shop.test/", 502, std::nullopt, Arrival::Revisit)},
       {game}},
      {"a neighbour the player went to by a link answers a reload 503: the page stays",
       {online, game_committed, open("https://status." TK_EXPECTED_GAME_HOST "/", Arrival::ByALink),
        committed("https://status." TK_EXPECTED_GAME_HOST "/", Arrival::ByALink),
        server_answer("https://status." TK_EXPECTED_GAME_HOST "/", 503, std::nullopt,
                      Arrival::Revisit)},
       {game, "url https://status." TK_EXPECTED_GAME_HOST "/ (a link)"}},
      {"429 while the game loads is never shown",
       {online, server_answer(kGame, 429)},
       {game, "page offline/tr", "restart checker"},
       {"tarvik-korvo: page failed to load (the server answered 429); waiting for the game host "
        "again"}},
      {"408 too",
       {online, server_answer(kGame, 408)},
       {game, "page offline/tr", "restart checker"},
       {"tarvik-korvo: page failed to load (the server answered 408); waiting for the game host "
        "again"}},
      // Ask the network, not the name: a navigation that fails before it commits while a web page
      // shows leaves the page, unless a probe made then says the game's host is gone.
      {"a dead neighbour of the game's host while the host answers: the game stays",
       {online, game_committed, failed("https://status." TK_EXPECTED_GAME_HOST "/"), online,
        offline},
       {game, "restart checker at once"}},
      {"a dead link elsewhere while the host cannot be reached: the offline page",
       {online, game_committed, failed("https://example.test/next"), offline, wait(5s), online},
       {game, "restart checker at once", "page offline/tr", game},
       {kFailed}},
      {"the game's own next page, its host gone: the same",
       {online, game_committed, failed(level2), offline},
       {game, "restart checker at once", "page offline/tr"},
       {kFailed}},
      {"while the checker still runs it is asked for its next check now",
       {offline, committed("https://example.test/x"), failed("https://example.test/y"), offline},
       {"page offline/tr", "check now", "page offline/tr"},
       {kFailed}},
      {"the probe cannot start: retried at once when due, the page stays meanwhile",
       {online, game_committed, failed(level2), checker_due, online},
       {game, "restart checker at once", "after 3000 ms: checker due", "restart checker at once"},
       {kCannotRestart},
       1},
      // A pad's press on the crashed page counts only once the page is on screen.
      {"presses while the crashed page is on its way: the game's, not the page's",
       then(four, {pad_at(59s), built_in_committed, pad_at(59s), wait(1s), pad_at(1s)}), four_pages,
       four_lines},
      {"once it is on the screen, a press made before it came is not its either",
       then(four, {built_in_committed, wait(1s), built_in_loaded, pad_at(999ms), pad_at(1s)}),
       plus(four_pages, {"page checking/tr"}), four_lines},
  });
}

// The pace of the game's loads while the server turns them away: the figures of the pace table.
TEST(EventHandler, TheServerIsAskedAgainAtAPaceItCanBear) {
  // The game asked for and turned away `answers` times in a row, the host answering the checker
  // every time at once: when each next load is due. `fraction`: the jitter's random number.
  auto waits = [](int answers, double fraction) {
    HandlerState state;
    Recorder program;
    // The wait loses fraction times a fifth: 0.5 takes off a tenth, so 3000 ms becomes 2700 ms.
    // The sixth wait shows that the limit of 60 s is applied first: 96 s is held to 60 s and then
    // shortened to 54 s.
    program.fraction = fraction;
    LoopControl control;
    std::vector<std::string> due;
    handle_loop_event(state, program, program, online, control);
    for (int i = 0; i < answers; ++i) {
      handle_loop_event(state, program, program, server_error(kGame), control);
      // Drops what the failure itself caused, such as the offline page and the restart of the
      // checker, so the first action after the next Online is the timer being measured.
      program.actions.clear();
      handle_loop_event(state, program, program, online, control);
      due.push_back(program.actions.empty() ? "now" : program.actions.front());
      // An hour is longer than the greatest wait of 60 s, so the timer event below counts as due
      // and loads the game, and the next answer then meets a new try. No page commits in between,
      // so the hour does not count as time played and the doubling goes on.
      program.clock += 3600s;  // long enough: the next load comes
      handle_loop_event(state, program, program, game_load_due, control);
    }
    return due;
  };
  // 3 s doubling to 60 s.
  EXPECT_EQ(waits(8, 0), (std::vector<std::string>{
                             "after 3000 ms: game load due", "after 6000 ms: game load due",
                             "after 12000 ms: game load due", "after 24000 ms: game load due",
                             "after 48000 ms: game load due", "after 60000 ms: game load due",
                             "after 60000 ms: game load due", "after 60000 ms: game load due"}));
  // Less up to a fifth: half of it here.
  EXPECT_EQ(waits(6, 0.5), (std::vector<std::string>{
                               "after 2700 ms: game load due", "after 5400 ms: game load due",
                               "after 10800 ms: game load due", "after 21600 ms: game load due",
                               "after 43200 ms: game load due", "after 54000 ms: game load due"}));

  // A page that arrived whole and stayed 60 s starts the doubling again at 3 s; at 59 s the third
  // answer still waits 12 s. Try again moves a waiting load to 5 s after the last load: four
  // answers make it due at 24 s, a press at 1 s posts a timer of 4 s, a due event at 4.999 s does
  // nothing and one at 5 s loads. Neither the pace nor a press goes below the server's
  // Retry-After, which counts up to 300 s.
  run_cases({
      {"the game's own page loaded whole and played a minute starts the doubling again",
       {online, server_error(kGame), wait(5s), online, server_error(kGame), wait(6s), online,
        game_committed, web_loaded, wait(60s),
        server_answer(kGame, 503, std::nullopt, Arrival::Revisit), online},
       {game, "page offline/tr", "restart checker", game, "restart checker", game,
        "page offline/tr", "restart checker", "after 3000 ms: game load due"},
       {kServerError, "tarvik-korvo: the game loaded again after 2 failed page loads",
        kServerError}},
      {"and the outage after it doubles again from there",
       {online,
        server_error(kGame),
        wait(5s),
        online,
        server_error(kGame),
        wait(6s),
        online,
        game_committed,
        web_loaded,
        wait(60s),
        server_answer(kGame, 503, std::nullopt, Arrival::Revisit),
        online,
        wait(3s),
        game_load_due,
        server_error(kGame),
        online,
        wait(6s),
        game_load_due,
        server_error(kGame),
        online},
       {game, "page offline/tr", "restart checker", game, "restart checker", game,
        "page offline/tr", "restart checker", "after 3000 ms: game load due", game,
        "restart checker", "after 6000 ms: game load due", game, "restart checker",
        "after 12000 ms: game load due"},
       {kServerError, "tarvik-korvo: the game loaded again after 2 failed page loads",
        kServerError}},
      {"a launcher that arrives whole and moves on to a game turned away goes on doubling",
       {online, server_error(kGame), wait(5s), online, server_error(kGame), wait(6s), online,
        game_committed, web_loaded, wait(59s),
        server_answer("https://" TK_EXPECTED_GAME_HOST "/play/"), online},
       {game, "page offline/tr", "restart checker", game, "restart checker", game,
        "page offline/tr", "restart checker", "after 12000 ms: game load due"},
       {kServerError, "tarvik-korvo: the game loaded again after 2 failed page loads",
        kServerError}},
      {"never sooner than the server's Retry-After, up to 300 s",
       {online, server_answer(kGame, 429, 30s), wait(3s), online, wait(27s), game_load_due,
        server_answer(kGame, 503, 3600s), online},
       {game, "page offline/tr", "restart checker", "after 27000 ms: game load due", game,
        "restart checker", "after 300000 ms: game load due"},
       {"tarvik-korvo: page failed to load (the server answered 429); waiting for the game host "
        "again"}},
      {"a due load that was moved since does nothing",
       {online, server_error(kGame), server_error(kGame), online, game_load_due, wait(1s),
        game_load_due, wait(5s), game_load_due},
       {game, "page offline/tr", "restart checker", "after 6000 ms: game load due", game},
       {kServerError}},
      {"Try again brings a waiting load forward, 5 s after the last load at the soonest",
       {online, server_error(kGame), server_error(kGame), server_error(kGame), server_error(kGame),
        online, wait(1s), try_again, wait(3999ms), game_load_due, wait(1ms), game_load_due},
       {game, "page offline/tr", "restart checker", "after 24000 ms: game load due",
        "after 4000 ms: game load due", game},
       {kServerError}},
      {"pressed every second, the game is loaded every 5 s",
       then(then(then({online, server_error(kGame), server_error(kGame), server_error(kGame),
                       online},
                      pressed_every_second(5)),
                 {game_load_due, server_error(kGame), online}),
            then(pressed_every_second(5), {game_load_due})),
       {game, "page offline/tr", "restart checker", "after 12000 ms: game load due",
        "after 4000 ms: game load due", game, "restart checker", "after 24000 ms: game load due",
        "after 4000 ms: game load due", game},
       {kServerError}},
      {"a pad's A on the offline page does the same, and checks now",
       {online, server_error(kGame), server_error(kGame), online, wait(5s), pad_confirm},
       {game, "page offline/tr", "restart checker", "after 6000 ms: game load due", "check now",
        game},
       {kServerError}},
      {"Try again never comes before the server's Retry-After",
       {online, server_answer(kGame, 429, 60s), online, wait(10s), try_again, wait(50s),
        game_load_due},
       {game, "page offline/tr", "restart checker", "after 60000 ms: game load due", game},
       {"tarvik-korvo: page failed to load (the server answered 429); waiting for the game host "
        "again"}},
      {"without a press the checker's answer loads the game at once after a failed load",
       {online, game_failed, online},
       {game, "page offline/tr", "restart checker", game},
       {kFailed}},
      {"after a press, 5 s after the last load at the soonest, whatever the failure",
       {online, game_failed, try_again, online, wait(4999ms), game_load_due, wait(1ms),
        game_load_due},
       {game, "page offline/tr", "restart checker", "after 5000 ms: game load due", game},
       {kFailed}},
      {"Try again with no load waiting changes nothing here (the checker is asked by the page)",
       {offline, try_again, online, try_again},
       {"page offline/tr", game}},
      // What is not a server's answer, and what a load of the game ends.
      {"a download answering the game is no server turning it away: the next load at once",
       {online, failed(kGame, LoadError::Interrupted), wait(1s), online,
        failed(kGame, LoadError::Interrupted), wait(1s), online},
       {game, "page offline/tr", "restart checker", game, "restart checker", game},
       {kFailed}},
      {"a press counts for the next load only: the one after that comes at once",
       {online, game_failed, try_again, wait(5s), online, game_failed, wait(1s), online},
       {game, "page offline/tr", "restart checker", game, "restart checker", game},
       {kFailed}},
      {"an answer without Retry-After waits its own time, not the one before it asked for",
       {online, server_answer(kGame, 429, 300s), wait(300s), online, server_error(kGame), online},
       {game, "page offline/tr", "restart checker", game, "restart checker",
        "after 6000 ms: game load due"},
       {"tarvik-korvo: page failed to load (the server answered 429); waiting for the game host "
        "again"}},
  });
}

// Fixes the borders of the rule by their neighbours: 499 and 600 pass while 500 and 599 are held,
// and of the 4xx answers listed only 408 and 429 are. A held answer reaches the handler as a
// failure with a status, the kind server_answer builds.
TEST(EventHandler, EveryAnswerThatSaysTheServerDoesNotServeNowIsHeldBack) {
  // Whoever answers: what the failure then means is the handler's (the cases above).
  const std::pair<unsigned, bool> rows[] = {
      {200, false}, {204, false}, {302, false}, {400, false}, {403, false}, {404, false},
      {407, false}, {408, true},  {409, false}, {429, true},  {499, false}, {500, true},
      {502, true},  {503, true},  {504, true},  {599, true},  {600, false},
  };
  for (const auto& [status, held] : rows) EXPECT_EQ(holds_back_response(status), held) << status;
}

// The very first start (no picture of the page kept for this window): the engine shows the
// built-in page before the game may replace it, or the game's slow server leaves the window dark.
TEST(EventHandler, WithNoPictureForItTheBuiltInPageShowsBeforeTheGameIsAskedFor) {
  // With built_in_page_first set, the first Online posts this timer and does not load the game.
  // 600 ms is the longest the game waits for the built-in page; PageOnScreen ends the wait sooner.
  const std::string waits = "after 600 ms: game load due";
  // The game is loaded once, at whichever comes first, and the other event then finds nothing
  // waiting: with the page on the screen at 150 ms the load comes then, and a due event after it
  // adds nothing. Once the page has shown, or the offline page took its place, Online loads at
  // once. A page on the screen does not cut short the 3 s wait after a server's refusal.
  run_cases(
      {
          {"the host answers first: the game once the page is on the screen",
           {online, wait(150ms), page_on_screen},
           {waits, game}},
          {"a page slower than the wait: the game all the same",
           {online, wait(600ms), game_load_due, page_on_screen},
           {waits, game}},
          {"the wait's end after the page came loads nothing more",
           {online, page_on_screen, wait(600ms), game_load_due},
           {waits, game}},
          {"the page showed before the host answered: no wait", {page_on_screen, online}, {game}},
          {"the offline page in between: the game when the host answers",
           {offline, online},
           {"page offline/tr", game}},
          {"a page on the screen while nothing waits changes nothing",
           {page_on_screen, page_on_screen},
           {}},
          {"the game's own page on the screen later changes nothing",
           {online, page_on_screen, game_committed, page_on_screen, online},
           {waits, game}},
          // The server's pace still holds after the page showed.
          {"turned away: the next load at the pace's time, not when the page shows",
           {online, page_on_screen, server_error(kGame), built_in_committed, page_on_screen,
            online},
           {waits, game, "page offline/tr", "restart checker", "after 3000 ms: game load due"},
           {kServerError}},
      },
      HandlerState{.language = Language::Turkish, .built_in_page_first = true});
  // Where a picture stands for the page, the game is asked for at once.
  run_cases({{"with a picture", {online}, {game}}});
}

// The bar over another site: which pages it names, and where its button leads.
TEST(EventHandler, TheBarNamesEveryPageThatIsNotTheGameAndLeadsBackToTheGamesNewestPage) {
  const std::string own = "https://" TK_EXPECTED_GAME_HOST "/?src=desktop";
  // Plays the steps on a fresh state and hands back that state alone. The bar is worked out from
  // what the handler remembers, so the actions and lines of this Recorder are dropped unchecked,
  // and so is control.
  auto after = [](std::vector<Step> steps) {
    HandlerState state;
    Recorder program;
    LoopControl control;
    for (const Step& step : steps) {
      program.clock += step.wait;
      if (step.event) handle_loop_event(state, program, program, *step.event, control);
    }
    return state;
  };
  auto web = [](const std::string& uri, bool secure, Arrival arrival = Arrival::ByALink) {
    // A link, the player's own choice, is the default arrival, and it makes a neighbouring host
    // another site: the status host reached by a link gets the bar, while the play host the page
    // moved to by itself belongs to the game. Rows of the second kind have to say ByThePage.
    return app(AppEvent::PageCommitted{uri, false, secure, arrival});
  };
  const LoopEvent fullscreen = app(AppEvent::PageFullscreen{true});
  // Carries no time. Whether the notice ends depends on the clock when the event is handled: 3499
  // ms after entering full screen it stays, at 3500 ms it goes.
  const LoopEvent notice_due = LoopEvent::FullscreenNoticeDue{};
  struct Site {
    const char* name;
    std::vector<Step> events;
    // The values in order: the bar is shown, the host it names, the connection is private, the
    // full-screen notice is shown. An empty pair of braces means no bar, no name and no notice. In
    // another site's full screen the first turns false and the last true, while the name stays.
    SiteBar expected;
  };
  // A page is the game's by its host and by the way it was reached. The start host and the host
  // the game's own load ended at belong to it; so does a host of the same site that the page moved
  // to by itself, and it stays so however it is reached later. Plain http on the game's host is
  // another site. The host is what counts: the part after an @, without the port, and a name that
  // merely begins with the game's is not the game's.
  const Site sites[] = {
      {"the checking page", {}, {}},
      {"the offline page", {offline}, {}},
      {"the game", {online, web(own, true)}, {}},
      {"the game's other pages, by a link or by itself",
       {online, web(own, true), web("https://" TK_EXPECTED_GAME_HOST "/level2", true),
        web("https://" TK_EXPECTED_GAME_HOST "/level3", true, Arrival::ByThePage)},
       {}},
      {"its own page with a stray % in its address",
       {online, web(own, true), web("https://" TK_EXPECTED_GAME_HOST "/promo.html?off=50%", true)},
       {}},
      {"where the game's own load went",
       {online, web("https://play.example.test/", true, Arrival::GameLoad),
        web("https://play.example.test/level2", true)},
       {}},
      {"a launcher moving on by itself to another host of its site",
       {online, web(own, true),
        web("https://play." TK_EXPECTED_GAME_HOST "/", true, Arrival::ByThePage)},
       {}},
      {"which stays the game's host, by any way",
       {online, web(own, true),
        web("https://play." TK_EXPECTED_GAME_HOST "/", true, Arrival::ByThePage),
        web("https://elsewhere.test/", true),
        web("https://play." TK_EXPECTED_GAME_HOST "/x", true, Arrival::Revisit)},
       {}},
      {"the game's site over plain HTTP is another site",
       {online, web(own, true), web("http://" TK_EXPECTED_GAME_HOST "/x", false)},
       {true, TK_EXPECTED_GAME_HOST, false}},
      {"another site, not private",
       {online, web(own, true), web("http://elsewhere.test/", false)},
       {true, "elsewhere.test", false}},
      {"another site over HTTPS",
       {online, web(own, true), web("https://shop.example.test/a", true)},
       {true, "shop.example.test", true}},
      {"a page of the game's site the player reached by a link: the way back",
       {online, web(own, true), web("https://status." TK_EXPECTED_GAME_HOST "/", true)},
       {true, "status." TK_EXPECTED_GAME_HOST, true}},
      {"and when revisited",
       {online, web(own, true), web("https://status." TK_EXPECTED_GAME_HOST "/", true),
        web(own, true, Arrival::Revisit),
        web("https://status." TK_EXPECTED_GAME_HOST "/", true, Arrival::Revisit)},
       {true, "status." TK_EXPECTED_GAME_HOST, true}},
      {"another site, with a stray % in its address",
       {online, web(own, true), web("http://elsewhere.test/?off=50%", false)},
       {true, "elsewhere.test", false}},
      {"another site that names the game before an @",
       {online, web(own, true), web("https://" TK_EXPECTED_GAME_HOST "@evil.test/", true)},
       {true, "evil.test", true}},
      {"another site whose name begins with the game's",
       {online, web(own, true),
        web("https://" TK_EXPECTED_GAME_HOST ".evil.test/", true, Arrival::ByThePage)},
       {true, TK_EXPECTED_GAME_HOST ".evil.test", true}},
      {"a look-alike name, as the engine spells it",
       {online, web(own, true), web("https://xn--trvikkorvo-k7a.com/login", true)},
       {true, "xn--trvikkorvo-k7a.com", true}},
      {"a port does not make it another host",
       {online, web(own, true), web("https://elsewhere.test:8443/", true)},
       {true, "elsewhere.test", true}},
      {"gone once the game is back",
       {online, web(own, true), web("http://elsewhere.test/", false), web(own, true)},
       {}},
      {"gone when the built-in page comes",
       {online, web(own, true), web("http://elsewhere.test/", false), crash(0)},
       {}},
      {"another site opened before the game ever came",
       {web("http://elsewhere.test/", false)},
       {true, "elsewhere.test", false}},
      // Its own full screen: the bar steps aside, and a notice names it for a while.
      {"another site takes its own full screen",
       {online, web(own, true), web("http://elsewhere.test/", false), fullscreen},
       {false, "elsewhere.test", false, true}},
      {"the notice stays 3.5 s",
       {online, web(own, true), web("http://elsewhere.test/", false), fullscreen, wait(3499ms),
        notice_due},
       {false, "elsewhere.test", false, true}},
      {"then only the page is on the screen",
       {online, web(own, true), web("http://elsewhere.test/", false), fullscreen, wait(3500ms),
        notice_due},
       {false, "elsewhere.test", false, false}},
      {"each time it enters",
       {online, web(own, true), web("http://elsewhere.test/", false), fullscreen, wait(4s),
        notice_due, app(AppEvent::PageFullscreen{false}), fullscreen},
       {false, "elsewhere.test", false, true}},
      {"and the bar is back when it leaves",
       {online, web(own, true), web("http://elsewhere.test/", false), fullscreen,
        app(AppEvent::PageFullscreen{false})},
       {true, "elsewhere.test", false}},
      {"the game's own full screen names nobody", {online, web(own, true), fullscreen}, {}},
      // Pop-ups: the one on top is named, whatever its site.
      {"a pop-up on its way",
       {online, web(own, true), app(AppEvent::WindowOpened{1, "https://signin.test/a", true})},
       {true, "signin.test", false}},
      {"as it goes on",
       {online, web(own, true), app(AppEvent::WindowOpened{1, "https://signin.test/a", true}),
        app(AppEvent::PopupCommitted{1, "https://" TK_EXPECTED_GAME_HOST "/callback", true})},
       {true, TK_EXPECTED_GAME_HOST, true}},
      {"over the game's own full screen too",
       {online, web(own, true), fullscreen,
        app(AppEvent::WindowOpened{1, "https://signin.test/a", true})},
       {true, "signin.test", false}},
      {"the newest on top",
       {online, web(own, true), app(AppEvent::WindowOpened{1, "https://signin.test/a", true}),
        app(AppEvent::WindowOpened{2, "https://two.test/", true}),
        app(AppEvent::PopupCommitted{1, "https://one.test/", true})},
       {true, "two.test", false}},
      {"gone once closed",
       {online, web(own, true), app(AppEvent::WindowOpened{1, "https://signin.test/a", true}),
        app(AppEvent::PopupClosed{1})},
       {}},
      {"a window opened without an opener is no pop-up",
       {online, web(own, true), app(AppEvent::WindowOpened{1, "https://signin.test/a", false})},
       {}},
  };
  for (const Site& site : sites) {
    EXPECT_EQ(site_bar(after(site.events)), site.expected) << site.name;
  }

  // The game's own load ended at play.example.test here, so this host and the start host both
  // count as the game's when a history is searched. All rows share this one state, which the
  // search leaves unchanged.
  const HandlerState playing =
      after({online, web("https://play.example.test/", true, Arrival::GameLoad)});
  struct Back {
    const char* name;
    std::vector<std::string> history;  // oldest first
    // Position in history, counted from 0 at the oldest. Empty when no entry is a page of the
    // game; the handler then loads the game from its start address.
    std::optional<std::size_t> expected;
  };
  // The third row shows why the search has to favour the newest: entries 1, 2 and 3 are all the
  // game's, and 3 is wanted. Entry 4 is another site, and entry 5 is on a neighbouring host that
  // the game did not move to by itself, so both are passed over.
  const Back backs[] = {
      {"no history", {}, std::nullopt},
      {"only the built-in page", {"about:blank"}, std::nullopt},
      {"the game's newest page",
       {"about:blank", own, "https://play.example.test/", "https://play.example.test/level3",
        "http://elsewhere.test/", "https://status." TK_EXPECTED_GAME_HOST "/"},
       3},
      {"the game's own host",
       {"about:blank", "https://" TK_EXPECTED_GAME_HOST "/x", "http://a.test/"},
       1},
      {"only other sites", {"about:blank", "http://a.test/", "https://b.test/"}, std::nullopt},
  };
  for (const Back& back : backs) {
    EXPECT_EQ(way_back_to_game(playing, back.history), back.expected) << back.name;
  }
}

// What the player does in the window's own parts, and what pages open, as the handler has the
// view carry it out.
TEST(EventHandler, TheWayBackPopUpsAndAnotherSitesFullScreenGoThroughTheHandler) {
  const std::string own = "https://" TK_EXPECTED_GAME_HOST "/?src=desktop";
  // What the button does depends on what lies on top: a pop-up is closed first, the newest before
  // the older; without one, another site gives way to the game; over the game itself nothing
  // happens.
  const LoopEvent back = LoopEvent::BackToGame{};
  const LoopEvent elsewhere = committed("https://elsewhere.test/", Arrival::ByALink);
  // The last value says that the window keeps its opener, and such a window is shown as a pop-up.
  // With false the handler closes it and loads its address in place, provided it is a web address.
  const LoopEvent opened = app(AppEvent::WindowOpened{1, "https://signin.test/auth", true});
  const LoopEvent fullscreen = app(AppEvent::PageFullscreen{true});
  // Unlike the bar's button, a pad's Back does one thing here: it leaves another site's full
  // screen. In the game's own full screen, or on a page out of full screen, it gives no action.
  const LoopEvent pad_back = LoopEvent::PadBack{};
  // Positions come from the history field, not from what the steps loaded. In the first case
  // about:blank is 0, the start page 1, level2 2 and a.test 3, so the newest page of the game is
  // 2. Pop-ups are closed before the page beneath them is replaced, so their closing stands ahead
  // of the game or the offline page. A close is passed on even for a pop-up that was not shown,
  // such as number 2.
  run_cases({
      {.name = "back from another site: the game's newest page in the history",
       .events = {online, game_committed, elsewhere, back},
       .loads = {game, "back to 2"},
       .history = {"about:blank", own, "https://" TK_EXPECTED_GAME_HOST "/level2",
                   "https://a.test/"}},
      {.name = "with none there, the game from its start address",
       .events = {online, game_committed, elsewhere, back},
       .loads = {game, game},
       .history = {"about:blank", "https://a.test/"}},
      {.name = "over the game itself the button does nothing",
       .events = {online, game_committed, back, committed(own + "#x", Arrival::ByALink), back},
       .loads = {game},
       .history = {"about:blank", own}},
      {.name = "a window that keeps its opener shows over the game; the button closes it",
       .events = {online, game_committed, opened, back, back},
       .loads = {game, "show pop-up 1", "close pop-up 1"},
       .history = {"about:blank", own}},
      {.name = "the newest first, then the way back",
       .events = {online, game_committed, elsewhere, opened,
                  app(AppEvent::WindowOpened{2, "https://two.test/", true}), back, back, back},
       .loads = {game, "show pop-up 1", "show pop-up 2", "close pop-up 2", "close pop-up 1",
                 "back to 1"},
       .history = {"about:blank", own}},
      {.name = "a pop-up's window.close() closes it",
       .events = {online, game_committed, opened, app(AppEvent::PopupClosed{1})},
       .loads = {game, "show pop-up 1", "close pop-up 1"}},
      {.name = "also one closed before it was known whether it keeps its opener",
       .events = {online, game_committed, app(AppEvent::PopupClosed{2}), opened},
       .loads = {game, "close pop-up 2", "show pop-up 1"}},
      {.name = "a window without an opener loads in place, as the page's doing",
       .events = {online, game_committed,
                  app(AppEvent::WindowOpened{1, "https://signin.test/auth", false})},
       .loads = {game, "close pop-up 1", "url https://signin.test/auth"}},
      {.name = "nor anything that is not a web address",
       .events = {online, game_committed, app(AppEvent::WindowOpened{1, "about:blank", false})},
       .loads = {game, "close pop-up 1"}},
      {.name = "the game loaded again (a crash) takes its pop-ups with it",
       .events = {online, game_committed, opened, crash(0)},
       .loads = {game, "show pop-up 1", "close pop-up 1", game},
       .lines = {kCrashedReloadingGame}},
      {.name = "so does the built-in page",
       .events = {online, game_committed, opened,
                  server_answer(kGame, 503, std::nullopt, Arrival::Revisit)},
       .loads = {game, "show pop-up 1", "close pop-up 1", "page offline/tr", "restart checker"},
       .lines = {kServerError}},
      {.name = "a pad's Back leaves another site's full screen",
       .events = {online, game_committed, elsewhere, fullscreen, pad_back},
       .loads = {game, "after 3500 ms: notice due", "leave full screen"}},
      {.name = "but not the game's own, nor a page out of it",
       .events = {online, game_committed, fullscreen, pad_back, elsewhere, pad_back},
       .loads = {game}},
  });
}

TEST(EventHandler, EveryBuiltInPageTurnsItsRingAsTheViewDraws) {
  for (const auto& [ring, expected] :
       {std::pair{RingMotion::Turned, "turned"}, std::pair{RingMotion::Drawn, "drawn"}}) {
    HandlerState state{.language = Language::English, .ring = ring};
    Recorder program;
    LoopControl control;
    // Loads exactly five built-in pages: the offline page, nothing new when the game fails over
    // it, the offline page again after each of three crashes, and then the crashed page. Each step
    // holds an event, so the call below takes it without a check; a wait added to this list would
    // read an empty optional.
    for (const Step& step : then({offline, online, game_failed}, four)) {
      handle_loop_event(state, program, program, *step.event, control);
    }
    EXPECT_EQ(program.actions.front(), "page offline/en");
    EXPECT_EQ(program.actions.back(), "page crashed/en");
    // Compares with a list of its own length, which an empty list would pass as well. The size
    // check below is what proves that pages were loaded at all.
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
  // Neither event may load a page: closing is left to the caller, which reads control, and the
  // screen is still the checking page the state began with.
  EXPECT_TRUE(program.actions.empty());
  EXPECT_EQ(state.screen, Screen::Checking);
}

TEST(EventHandler, OnlyTheReloadAndRetryMessagesReachTheHandler) {
  EventQueue queue;
  // The message has to match exactly: capitals, a space at either end, an empty body and the text
  // form of a script object are dropped without an event. The queue is looked at after each one,
  // so a message wrongly let through is reported by its own body.
  for (const char* body : {"Retry", "Reload", "reload ", " retry", "", "[object Object]"}) {
    post_page_request(queue, body);
    EXPECT_FALSE(queue.pop().has_value()) << body;
  }
  post_page_request(queue, "reload");
  post_page_request(queue, "retry");
  const auto reload_event = queue.pop();
  const auto retry_event = queue.pop();
  ASSERT_TRUE(reload_event.has_value() && retry_event.has_value());
  EXPECT_TRUE(std::holds_alternative<LoopEvent::ReloadRequested>(reload_event->value));
  EXPECT_TRUE(std::holds_alternative<LoopEvent::TryAgain>(retry_event->value));
}

// Turns the loop as the program's main loop does, with `iterate` as its window-system iteration.
void run_event_loop(EventQueue& queue, HandlerState& state, PageLoader& view,
                    LoopServices& services, const std::function<void(bool may_block)>& iterate) {
  EventLoop loop(queue, state, view, services);
  // A turn comes before the first iterate, so events queued earlier are handled without waiting
  // for the window system. Exit ends the loop with no further iterate, which could otherwise block
  // with nothing left to wake it.
  for (EventLoop::Turn turn = loop.turn(); turn != EventLoop::Turn::Exit; turn = loop.turn()) {
    // Blocking is allowed only after a turn that found the queue empty. Allowed with events left,
    // it would let them lie until something else woke the loop; not allowed at all, an idle loop
    // would spin.
    iterate(turn == EventLoop::Turn::Empty);
  }
}

TEST(EventLoop, HandlesEventsQueuedBeforeItStartsAndStopsAtTheCloseRequest) {
  auto queue = std::make_shared<EventQueue>();
  AppEventPoster poster(queue);
  ASSERT_TRUE(poster.post(AppEvent::Online{}));  // queued during start-up
  HandlerState state;
  Recorder program;
  std::vector<bool> iterations;
  int round = 0;
  // Returns at once even when it may block, so this test cannot sleep; what would have been a wait
  // is only noted in iterations.
  run_event_loop(*queue, state, program, program, [&](bool may_block) {
    iterations.push_back(may_block);
    // The window system delivers a close request in the third round, with events behind it.
    if (++round == 3) {
      // Pushed in the round that may block, when the queue is empty, so the close request is next
      // in line and the address stands behind it. The loop has to stop there and not empty the
      // queue first, or the address would be loaded.
      queue->push(LoopEvent::CloseRequested{});
      poster.post(AppEvent::OpenUrl{"https://example.test/never"});
    }
  });
  EXPECT_EQ(program.actions, (std::vector<std::string>{"url " + kGame}));
  // Start notification, Online, one blocking wait on the empty queue, then the close request.
  EXPECT_EQ(iterations, (std::vector<bool>{false, false, true, false}));
  EXPECT_TRUE(queue->pop().has_value()) << "the address behind the close request stays unhandled";
}

// Runs on real time with two threads. This one sleeps in GLib while the other posts Online after
// 300 ms; the handler answers by loading the game, and that load queues the close request which
// ends the loop.
TEST(EventLoop, APostFromAnotherThreadWakesTheSleepingLoopAtOnce) {
  // The real default main context with nothing else to do: only the post can wake it, or, if
  // that fails, a watchdog 3 s later that ends the loop.
  using Clock = std::chrono::steady_clock;
  auto queue = std::make_shared<EventQueue>();
  // Only load_url does work; the other calls are stubs the interfaces demand, apart from now(),
  // which gives the real time because elapsed time is what the test measures.
  struct Waker final : PageLoader, LoopServices {
    // Not owned: the shared_ptr in the test keeps the queue alive for longer than the loop runs.
    // It has to be set before the loop starts, since load_url uses it unchecked.
    EventQueue* queue = nullptr;
    std::optional<Clock::time_point> loaded;
    std::vector<std::string> back_history() const override { return {}; }
    void go_back_to(std::size_t) override {}
    void show_popup(int) override {}
    void close_popup(int) override {}
    void leave_page_fullscreen() override {}
    void load_url(const std::string&, Arrival) override {
      loaded = Clock::now();
      queue->push(LoopEvent::CloseRequested{});
    }
    void load_html(const std::string&) override {}
    void report(const std::string&) override {}
    std::optional<std::string> restart_checker(FirstCheck) override { return std::nullopt; }
    void post_after(std::chrono::milliseconds, LoopEvent) override {}
    void check_now() override {}
    Clock::time_point now() override { return Clock::now(); }
    double random_fraction() override { return 0; }
  } program;
  program.queue = queue.get();
  bool watchdog_fired = false;
  // Both pointers refer to locals of this test, so the timer has to be gone before the test
  // returns. GLib calls it on this thread, from inside the iteration below, so the flag needs no
  // lock.
  std::pair<EventQueue*, bool*> watch{queue.get(), &watchdog_fired};
  // Attaches to the default main context, the one the loop iterates, so it can end a blocked
  // iteration. It is started before the other thread, and its 3 s therefore begin before the post.
  const guint watchdog = g_timeout_add(
      3000,
      [](gpointer data) {
        auto* self = static_cast<std::pair<EventQueue*, bool*>*>(data);
        *self->second = true;
        // Ends a loop that slept through the post. Online then stands ahead of this request in the
        // queue, so the game can still be loaded, but about 2.7 s after posted and too late for
        // the last check.
        self->first->push(LoopEvent::CloseRequested{});
        // This destroys the timer, and its id is void from then on. That is why the clean-up after
        // the loop looks at watchdog_fired first: GLib complains when asked to remove a source
        // that is gone.
        return G_SOURCE_REMOVE;
      },
      &watch);
  // Written by the other thread and read here only after join, which makes the value visible to
  // this thread. An earlier read would be a data race.
  Clock::time_point posted;
  std::thread checker([&] {
    // Gives the loop time to handle its first events and fall asleep. An event posted earlier
    // could be found in the queue without any wake-up, and the test would prove nothing.
    std::this_thread::sleep_for(300ms);
    // Taken before the post, so the time spent posting counts too. Taken after it, the loop might
    // already have loaded the game and the difference could be negative.
    posted = Clock::now();
    AppEventPoster(queue).post(AppEvent::Online{});
  });
  HandlerState state;
  run_event_loop(*queue, state, program, program, [](bool may_block) {
    // With nullptr GLib uses the default main context. A blocking call sleeps until one of its
    // sources is ready, so a post has to wake this context; putting the event in the queue is not
    // enough by itself.
    g_main_context_iteration(nullptr, may_block ? TRUE : FALSE);
  });
  // Has to come before posted is read, and before the test can leave at the ASSERT below:
  // destroying a std::thread that is still joinable ends the whole program.
  checker.join();  // it ended 300 ms after it started
  // Left in place, the timer could fire in a later test that iterates the default context, with
  // pointers to variables that no longer exist.
  if (!watchdog_fired) g_source_remove(watchdog);
  ASSERT_TRUE(program.loaded.has_value()) << "the post never woke the loop";
  // The bound lies between the two outcomes: a loop woken by the post needs milliseconds, one
  // woken by the watchdog about 2700 ms, which leaves room for a busy machine.
  EXPECT_LT(*program.loaded - posted, 1500ms);  // at once; without the wake-up, 3 s
}

}  // namespace
