#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "events/app_event.h"
#include "events/event_queue.h"
#include "events/page_loader.h"
#include "page/language.h"
#include "page/offline_page.h"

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
// itself once the host serves it.
//
// | screen             | event                     | what shows then            | checker        |
// |--------------------|---------------------------|----------------------------|----------------|
// | Checking, Offline, | Online                    | LoadingGame: the game over | ended          |
// | Crashed            |                           | the built-in page          |                |
// | LoadingGame, Game  | Online                    | unchanged                  | ended          |
// | Checking           | Offline                   | Offline, loaded            | runs on        |
// | any other          | Offline                   | unchanged                  | runs on        |
// | any                | OpenUrl "http…"           | unchanged; the address     |                |
// |                    |                           | loads, its commit decides  |                |
// | any                | OpenUrl, anything else    | unchanged, nothing loaded  |                |
// | LoadingGame        | main-frame response 5xx   | held back, never shown: the|                |
// |                    | (the server is down)      | load fails (next rows)     |                |
// | any                | any other response, 4xx   | shown, as a browser would  |                |
// |                    | included                  |                            |                |
// | LoadingGame        | web page committed        | Game, the game's own page  |                |
// | any other          | web page committed        | Game                       |                |
// | any                | web page loaded (whole)   | unchanged; a series of     |                |
// |                    |                           | failed loads ends with one |                |
// |                    |                           | line                       |                |
// | any                | built-in page committed   | unchanged (its own load)   |                |
// |                    | or loaded                 |                            |                |
// | LoadingGame        | load failed, http(s), not | strands                    | started again  |
// |                    | cancelled: before or after|                            |                |
// |                    | commit, a server error, a |                            |                |
// |                    | download, a type the      |                            |                |
// |                    | engine will not show      |                            |                |
// | Game, its own page | load failed after commit, | strands                    | started again  |
// |                    | not cancelled             |                            |                |
// | Game               | load failed before commit,| strands                    | started again  |
// |                    | the game's host (or one   |                            |                |
// |                    | below it), not cancelled  |                            |                |
// |                    | or a download             |                            |                |
// | Game               | load failed, any other    | unchanged: the page stays  |                |
// |                    | (a dead link elsewhere)   | as the engine still shows  |                |
// | Checking, Offline, | load failed before commit,| strands                    | started again  |
// | Crashed            | http(s), not cancelled or |                            |                |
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
// | Offline            | a pad's A or Start        | unchanged, as Try again    | checks now     |
// | Crashed            | a pad's A or Start        | as Reload                  |                |
// | any other          | a pad's A or Start        | unchanged (the game has    |                |
// |                    |                           | the pad to itself)         |                |
// | Crashed            | CrashedPageDue            | the crashed page again     |                |
// | any                | (re)start fails, in a     | unchanged                  | retrying: one  |
// |                    | stranding load failure    |                            | line, due in 3s|
// | Checking, Offline, | CheckerRestartDue while   | unchanged                  | started again, |
// | Crashed            | retrying                  |                            | or due in 3 s  |
// | LoadingGame, Game  | CheckerRestartDue while   | unchanged                  | ended: not     |
// |                    | retrying                  |                            | needed now     |
// | any                | close request             | the loop ends              |                |
//
// A 4xx is shown: it is the server's answer for the player (a page that moved, a sign-in, a
// region or rate limit, a browser check to pass), the network works, and asking again every 3 s
// would change nothing but the server's load. A 5xx says the game is not served now.
//
// The built-in page moves nowhere in the session history (its side buttons and Alt+arrows do
// nothing), so it stays until one of the rows above replaces it.

// What the handler drives besides the view.
class LoopServices {
 public:
  // One line of the program's own on standard error (without the line feed).
  virtual void report(const std::string& line) = 0;
  // Starts the connectivity checker again; its first check comes after one wait. The reason when
  // it could not be started (no thread could be made).
  virtual std::optional<std::string> restart_checker() = 0;
  // Hands `event` to the handler after `delay`.
  virtual void post_after(std::chrono::milliseconds delay, LoopEvent event) = 0;
  // Asks the connectivity checker for its next check now, as the offline page's button does.
  virtual void check_now() = 0;

 protected:
  ~LoopServices() = default;
};

// The handler's own state.
struct HandlerState {
  Language language = Language::English;
  RingMotion ring = RingMotion::Turned;  // how the built-in page's ring turns on this view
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
};

// Acts on one event from the main loop's queue and sets what the loop does next.
void handle_loop_event(HandlerState& state, PageLoader& view, LoopServices& services,
                       const LoopEvent& event, LoopControl& control);

// Whether a main-frame response with this HTTP status is held back instead of shown: the load
// then fails (see the table). Asked by the view before the engine shows the response.
bool holds_back_response(const HandlerState& state, unsigned status);

// Whether `uri` is on the game's host or a host below it (http or https).
bool on_game_host(std::string_view uri);

// What the main loop makes of a message the page posts through its bridge: "reload" asks the
// handler to load again what a crash lost (it decides whether that applies now).
void post_page_request(EventQueue& queue, std::string_view body);

// The main loop's rounds: the start notification first, then the queued events one at a time,
// each followed by a non-blocking window-system iteration; when the queue is empty, a blocking
// one. Returns once the handler asks to exit; events still queued then are never handled.
void run_event_loop(EventQueue& queue, HandlerState& state, PageLoader& view,
                    LoopServices& services, const std::function<void(bool may_block)>& iterate);
