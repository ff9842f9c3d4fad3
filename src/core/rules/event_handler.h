#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "events/app_event.h"
#include "events/event_queue.h"
#include "events/page_loader.h"
#include "net/connectivity.h"
#include "page/language.h"
#include "page/offline_page.h"
#include "rules/game_site.h"

// A web process that crashes this often within this long is not restarted again: the player gets
// the built-in page's "crashed" state and its Reload button instead of an endless reload loop.
inline constexpr int CRASH_LIMIT = 4;
inline constexpr std::chrono::seconds CRASH_WINDOW{60};
// Slower crashes count together while each comes less than CRASH_SERIES_GAP after the one before:
// a game that dies every few minutes is given up on at the CRASH_SERIES_LIMIT-th, not reloaded
// (and its progress lost) all evening. A gap of five minutes is a game that got somewhere.
inline constexpr int CRASH_SERIES_LIMIT = 6;
inline constexpr std::chrono::minutes CRASH_SERIES_GAP{5};
// The crashed page's own web process may die too (a graphics driver that kills every one): it is
// shown again, but no more often than this.
inline constexpr std::chrono::seconds CRASHED_PAGE_RELOAD_INTERVAL{1};
// A checker that cannot be started again is tried again after one of its own waits.
inline constexpr std::chrono::seconds CHECKER_RESTART_RETRY{3};
// A server that turns the game away (5xx, 408, 429) is asked again later each time, so that every
// window waiting out an outage does not come back at once when it ends: after the n-th answer in a
// row, GAME_RETRY_FIRST doubled n-1 times, at most GAME_RETRY_MAX, less up to GAME_RETRY_JITTER of
// it (windows turned away together come back apart); never sooner than the server's Retry-After,
// taken up to RETRY_AFTER_MAX. A game that loaded whole and then played GAME_SERIES_QUIET starts
// the series again: one turned away right after its page arrived (a launcher that moves on to a
// game that is down) goes on with it.
inline constexpr std::chrono::seconds GAME_RETRY_FIRST{3};
inline constexpr std::chrono::seconds GAME_RETRY_MAX{60};
inline constexpr double GAME_RETRY_JITTER = 0.2;
inline constexpr std::chrono::seconds RETRY_AFTER_MAX{300};
inline constexpr std::chrono::seconds GAME_SERIES_QUIET{60};
// After Try again, the next load of the game comes at least this long after the last, however
// often the player presses it.
inline constexpr std::chrono::seconds GAME_LOAD_MIN_GAP{5};
// How long a page that is not the game names its site when it takes its own full screen, as
// browsers do: long enough to be read, short enough not to be in the way of a video.
inline constexpr std::chrono::milliseconds FULLSCREEN_NOTICE_TIME{3500};
// At a start where no picture stands for the built-in page (the very first, a new window size or
// language), the game's first load waits for the engine to show that page, at most this long: a
// load begun before would replace the page before its first frame, and a slow server would leave
// the window dark until the game.
inline constexpr std::chrono::milliseconds FIRST_PAGE_WAIT{600};

// What the view shows, as far as the main loop knows: what it loaded itself, corrected by every
// main-frame load the view reports as committed.
enum class Screen {
  Checking,     // the built-in page, connecting
  Offline,      // the built-in page, "No internet"
  Crashed,      // the built-in page, "Something went wrong" with Reload
  LoadingGame,  // the game is asked for; until a web page commits, `under` stays on the view
  Game,         // a web page committed: the game, or wherever the player went from it
};

// The connectivity checker as the handler knows it.
enum class CheckerState {
  Running,   // it reports Offline until the host answers, then Online, and ends
  Ended,     // it said Online
  Retrying,  // it could not be started again; CheckerRestartDue tries once more
};

// The handler's rules, state by event. Every row is a case of the handler's unit table.
// "Strands" is what a page that cannot be had leads to: the built-in page says "No internet" (it
// is loaded unless the offline page still shows), the first failure of a series writes one line,
// and an ended checker is started again, its first check after a wait; the game comes back by
// itself once the host serves it. "Loads the game" is subject to the pace below.
//
// | screen             | event                     | what shows then            | checker        |
// |--------------------|---------------------------|----------------------------|----------------|
// | Checking, no       | Online                    | the page until it is on    | ended          |
// | picture for it and |                           | screen (PageOnScreen), at  |                |
// | not on screen yet  |                           | most FIRST_PAGE_WAIT, then |                |
// |                    |                           | as the next row            |                |
// | Checking, Offline, | Online                    | LoadingGame: the game over | ended          |
// | Crashed            |                           | the built-in page; or, when|                |
// |                    |                           | its pace says so, the page |                |
// |                    |                           | until GameLoadDue          |                |
// | LoadingGame, Game  | Online                    | unchanged                  | ended          |
// | Checking           | Offline                   | Offline, loaded            | runs on        |
// | Game, verifying    | Offline                   | strands                    | runs on        |
// | any other          | Offline                   | unchanged                  | runs on        |
// | any                | OpenUrl "http…"           | unchanged; the address     |                |
// |                    |                           | loads, its commit decides  |                |
// | any                | OpenUrl, anything else    | unchanged, nothing loaded  |                |
// | any                | a window opened that keeps| unchanged; the pop-up shows|                |
// |                    | its opener                | over it (pop-ups, below)   |                |
// | any                | a window opened without   | as OpenUrl, and the pop-up |                |
// |                    | one                       | is gone                    |                |
// | any                | main-frame answer 5xx,    | held back, never shown: the|                |
// |                    | 408, 429 (any site)       | load fails (rows below)    |                |
// | any                | any other answer, other   | shown, as a browser would  |                |
// |                    | 4xx included              |                            |                |
// | LoadingGame        | web page committed        | Game, the game's own page  |                |
// | any other          | web page committed        | Game, at the place the     |                |
// |                    |                           | game's site decides        |                |
// | Checking, Offline, | other page committed, not | the same built-in page,    |                |
// | Crashed            | the handler's (a reload)  | loaded again               |                |
// | LoadingGame        | the same                  | strands                    | started again  |
// | Game               | the same                  | Game                       |                |
// | any                | web page loaded (whole)   | unchanged; a series of     |                |
// |                    |                           | failed loads ends with one |                |
// |                    |                           | line; the game's own page  |                |
// |                    |                           | ends the pace's series     |                |
// | any                | built-in page committed   | unchanged (its own load)   |                |
// |                    | or loaded                 |                            |                |
// | LoadingGame        | load failed, http(s):     | strands; a server's answer |                |
// |                    | before or after commit, a | counts in the pace         | started again  |
// |                    | server's answer, a        |                            |                |
// |                    | download, a type the      |                            |                |
// |                    | engine will not show, or  |                            |                |
// |                    | stopped with nothing in   |                            |                |
// |                    | its place                 |                            |                |
// | Game               | server's answer to a      | strands; counts in the pace| started again  |
// |                    | navigation to the game    |                            |                |
// |                    | (its site's place, below) |                            |                |
// |                    | that was not a link the   |                            |                |
// |                    | player followed: a        |                            |                |
// |                    | launcher moving on, a     |                            |                |
// |                    | reload, a redirect        |                            |                |
// | Game               | server's answer to a link | unchanged: the page stays  |                |
// |                    | the player followed, or   | (as for a dead link)       |                |
// |                    | from any page that is not |                            |                |
// |                    | the game                  |                            |                |
// | Game, its own page | load failed after commit, | strands                    | started again  |
// |                    | not cancelled             |                            |                |
// | Game               | load failed before commit | unchanged, verifying: the  | checks now     |
// |                    | (refused, unresolved,     | game's host is probed at   | (started if    |
// |                    | timed out, TLS)           | once; Offline strands,     | ended)         |
// |                    |                           | Online keeps the page      |                |
// | Game               | load failed, any other    | unchanged: the page stays  |                |
// | Checking, Offline, | load failed before commit,| strands; a server's answer | started again  |
// | Crashed            | http(s), not cancelled or | counts in the pace         |                |
// |                    | a download                |                            |                |
// | any                | load failed, other        | unchanged                  |                |
// | Checking, Offline  | web process crashed, or   | the same page again; the   |                |
// |                    | out of memory             | 4th in 60 s, or the 6th    |                |
// |                    |                           | each < 5 min after the last|                |
// |                    |                           | one: Crashed               |                |
// | LoadingGame, Game  | web process crashed, or   | LoadingGame, the game      |                |
// |                    | out of memory             | again; the same bounds:    |                |
// |                    |                           | Crashed                    |                |
// | Crashed            | web process crashed, or   | the crashed page again, at |                |
// |                    | out of memory             | most once a second; one    |                |
// |                    |                           | line for the first crash   |                |
// | any                | web process ended by the  | unchanged                  |                |
// |                    | program                   |                            |                |
// | Crashed            | Reload (its button)       | what the crashes took;     |                |
// |                    |                           | crashes forgotten          |                |
// | any other          | Reload                    | unchanged                  |                |
// | Offline            | Try again, a pad's A or   | unchanged; a load of the   | checks now     |
// |                    | Start                     | game that waits comes now, |                |
// |                    |                           | as the pace allows         |                |
// | Crashed, on screen | a pad's A or Start pressed| as Reload                  |                |
// |                    | after it came on screen   |                            |                |
// | any other          | a pad's A or Start        | unchanged (the game has    |                |
// |                    |                           | the pad to itself)         |                |
// | Checking, Offline, | GameLoadDue, when it is   | the game is loaded         |                |
// | Crashed            | still the time            |                            |                |
// | any other          | GameLoadDue               | unchanged                  |                |
// | Crashed            | CrashedPageDue            | the crashed page again     |                |
// | Game, not the game | the bar's Back to the game| the game's newest page in  |                |
// |                    |                           | the history, as the engine |                |
// |                    |                           | kept it; LoadingGame when  |                |
// |                    |                           | there is none              |                |
// | Game, its page in  | a pad's Back (Select)     | the page leaves its full   |                |
// | its own full screen|                           | screen                     |                |
// | and not the game   |                           |                            |                |
// | Checking           | PageOnScreen, the game    | the game is loaded, as its |                |
// |                    | waiting for it            | pace allows                |                |
// | any other          | PageOnScreen              | unchanged                  |                |
// | any                | (re)start fails, in a     | unchanged                  | retrying: one  |
// |                    | stranding load failure    |                            | line, due in 3s|
// | Checking, Offline, | CheckerRestartDue while   | unchanged                  | started again, |
// | Crashed; verifying | retrying                  |                            | or due in 3 s  |
// | LoadingGame, Game  | CheckerRestartDue while   | unchanged                  | ended: not     |
// |                    | retrying                  |                            | needed now     |
// | any                | close request             | the loop ends              |                |
//
// Pop-ups. A window that a page opens and keeps (window.open with its opener: a sign-in) shows
// over the game in the game's own window, the game running on beneath it, the bar naming the
// pop-up's site (whatever it is) and its button closing it; a pop-up's window.close() closes
// it; the newest is on top. The built-in page, or the game loaded again, closes them all.
//
// The site bar (site_bar() below) over a web page that is not the game (place_of(), in
// app/game_site.h): another site, or a page of the game's own site the player reached by a link;
// hidden while that page is in its own full screen, where a notice names the site for its first
// FULLSCREEN_NOTICE_TIME instead, and Escape, F11 or a pad's Back leave.
//
// The pace of loads of the game (each figure a constant above):
// | after                                  | the next load of the game starts no sooner than    |
// |----------------------------------------|----------------------------------------------------|
// | the n-th server answer in a row        | 3 s × 2^(n-1), at most 60 s, less up to a fifth;   |
// | (5xx, 408, 429)                        | and not before its Retry-After (up to 300 s)       |
// | Try again or a pad's A since the last  | 5 s after the last load; a load that waits for the |
// | load of the game                       | row above comes then, but not before Retry-After   |
// | the game's own page loaded whole, 60 s | the doubling starts again from 3 s                 |
// | or more before the next such answer    |                                                    |
// TCP probes keep their own pace (every 3 s); they cost the server nothing.
//
// A 4xx other than 408 and 429 is shown: it is the server's answer for the player (a page that
// moved, a sign-in, a region limit, a browser check to pass), the network works, and asking again
// would change nothing but the server's load. 5xx, 408 and 429 say the game is not served now.
// Such an answer to a link the player followed (its status page, a shop) keeps the page as it is:
// the game still runs there, and throwing it away for a link that failed would lose the player's
// place in it, as a dead link would. The game's site turning away a page the game went to by
// itself (the game a launcher moves on to, on whatever host of its site; its own reload) is the
// game not served: nothing else would bring it, so the built-in page comes, and the game from its
// start address.
//
// The built-in page moves nowhere in the session history (its side buttons and Alt+arrows do
// nothing) and has no context menu, so it stays until one of the rows above replaces it.

// What the handler drives besides the view.
class LoopServices {
 public:
  // One line of the program's own on standard error (without the line feed).
  virtual void report(const std::string& line) = 0;
  // Starts the connectivity checker again, its first check at once or after one wait. The reason
  // when it could not be started (no thread could be made).
  virtual std::optional<std::string> restart_checker(FirstCheck first) = 0;
  // Hands `event` to the handler after `delay`.
  virtual void post_after(std::chrono::milliseconds delay, LoopEvent event) = 0;
  // Asks the connectivity checker for its next check now, as the offline page's button does.
  virtual void check_now() = 0;
  // The monotonic clock.
  virtual std::chrono::steady_clock::time_point now() = 0;
  // A random number in [0, 1), for the pace's jitter.
  virtual double random_fraction() = 0;

 protected:
  ~LoopServices() = default;
};

// A pop-up over the game: its id and the page it shows (or is on its way to).
struct Popup {
  int id = 0;
  std::string address;
  bool secure = false;
};

// The handler's own state.
struct HandlerState {
  Language language = Language::English;
  RingMotion ring = RingMotion::Drawn;  // how the built-in page's ring turns on this view
  Screen screen = Screen::Checking;
  // LoadingGame only: the built-in page that stays on the view until the game commits (Checking,
  // Offline or Crashed), or Game when there is none (its web process died).
  Screen under = Screen::Checking;
  // Crashed only: what the crashes took, which Reload brings back (Checking, Offline or Game).
  Screen lost = Screen::Checking;
  // Game only: the page is the one the game's own load committed, not one the player went to.
  bool game_page = false;
  CheckerState checker = CheckerState::Running;
  // The latest series of web process crashes, oldest first (its last CRASH_SERIES_LIMIT): each
  // less than CRASH_SERIES_GAP after the one before.
  std::deque<std::chrono::steady_clock::time_point> recent_crashes{};
  // The crashed page: when it was last loaded, whether a CrashedPageDue is on its way, and
  // whether its own crash has been reported since it was first shown.
  std::chrono::steady_clock::time_point crashed_page_loaded{};
  bool crashed_page_due = false;
  bool crashed_page_crash_reported = false;
  // Stranding load failures since a web page last committed.
  int failed_loads = 0;
  // The game's own site, and the hosts on it that are the game.
  GameSite site = game_site_at_start();
  // Game only: the web page on the view, as it committed, whether it came over a valid HTTPS
  // connection, and where it stands (the game, or not).
  std::string page_address{};
  bool page_secure = false;
  Place place = Place::Game;
  // The page is in its own full screen; while it is not the game, its site is named for a while
  // (until notice_until).
  bool page_fullscreen = false;
  std::optional<std::chrono::steady_clock::time_point> notice_until{};
  // The pop-ups over the game, oldest first.
  std::vector<Popup> popups{};
  // A navigation failed while a web page showed: the next verdict of the checker decides whether
  // the game's host is gone (then `verify_failure` is the line's reason).
  bool verifying = false;
  std::string verify_failure{};
  // The pace of loads of the game: when the last started, the server's answers in a row since the
  // game's own page last loaded whole, when the next may start, when the server asked to be left
  // alone until, and when a load that waits for its time is due.
  std::optional<std::chrono::steady_clock::time_point> last_game_load{};
  int server_answers = 0;
  // When the game's own page last arrived whole, since the last server answer.
  std::optional<std::chrono::steady_clock::time_point> game_loaded_whole{};
  bool pressed = false;  // Try again since the last load of the game
  std::chrono::steady_clock::time_point game_load_not_before{};
  std::chrono::steady_clock::time_point retry_after_until{};
  std::optional<std::chrono::steady_clock::time_point> game_load_due{};
  // No picture of the built-in page stands for it at this start: the game's first load waits for
  // the page itself (FIRST_PAGE_WAIT), which has not been on the screen yet, or has.
  bool built_in_page_first = false;
  bool page_on_screen = false;
  bool waits_for_page = false;
  // Crashed only: its page has committed, and when it came on screen (it loaded whole); a pad's
  // press counts only from then on.
  bool crashed_page_committed = false;
  std::optional<std::chrono::steady_clock::time_point> crashed_page_on_screen{};
};

// What the window's bar above the page says: shown over a web page that is not the game (never
// over the built-in page or the game) and over a pop-up, with that page's host as the engine
// spells it (punycode stays punycode, so a look-alike name shows as what it is) and whether its
// connection is private. While such a page is in its own full screen the bar steps aside, and
// `notice` names the site over the page for its first moments.
struct SiteBar {
  bool shown = false;
  std::string host;
  bool secure = false;
  bool notice = false;
  bool operator==(const SiteBar&) const = default;
};
SiteBar site_bar(const HandlerState& state);

// The way back to the game: the newest page of the game among the addresses before the current
// one in the view's history (`back`, oldest first), by its index; nothing when there is none (the
// game is then loaded from its start address).
std::optional<std::size_t> way_back_to_game(const HandlerState& state,
                                            const std::vector<std::string>& back);

// Acts on one event from the main loop's queue and sets what the loop does next.
void handle_loop_event(HandlerState& state, PageLoader& view, LoopServices& services,
                       const LoopEvent& event, LoopControl& control);

// Whether a main-frame response with this HTTP status is held back instead of shown: the load
// then fails, and the table decides what that means. Asked by the view before the engine shows
// the response.
bool holds_back_response(unsigned status);

// What the main loop makes of a message the page posts through its bridge: "reload" asks the
// handler to load again what a crash lost, "retry" tells it of Try again (it decides whether
// either applies now).
void post_page_request(EventQueue& queue, std::string_view body);

// The main loop's rounds, one turn at a time: the start notification first, then the queued
// events one at a time. After each turn the caller runs a window-system iteration: a
// non-blocking one after an event, a blocking one when the queue was empty. Once the handler asks
// to exit, every turn says so; events still queued then are never handled.
class EventLoop {
 public:
  EventLoop(EventQueue& queue, HandlerState& state, PageLoader& view, LoopServices& services)
      : queue_(queue), state_(state), view_(view), services_(services) {}
  enum class Turn { Handled, Empty, Exit };
  Turn turn();

 private:
  EventQueue& queue_;
  HandlerState& state_;
  PageLoader& view_;
  LoopServices& services_;
  bool started_ = false;
  LoopControl control_ = LoopControl::Wait;
};
