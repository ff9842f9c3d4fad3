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
// | any                | web page committed        | Game; a series of failed   |                |
// |                    |                           | loads ends with one line   |                |
// | any                | built-in page committed   | unchanged (its own load)   |                |
// | any                | load failed, stranding:   | Offline, loaded unless the | ended: started |
// |                    | http(s), before commit,   | offline page still shows;  | again, first   |
// |                    | not cancelled, not a      | the first failure of a     | check after a  |
// |                    | download                  | series writes one line     | wait           |
// | any                | load failed, other        | unchanged                  |                |
// | Checking, Offline  | web process crashed, or   | the same page again; the   |                |
// |                    | out of memory             | 4th in 60 s: Crashed       |                |
// | LoadingGame, Game  | web process crashed, or   | LoadingGame, the game      |                |
// |                    | out of memory             | again; 4th in 60 s: Crashed|                |
// | Crashed            | web process crashed, or   | the crashed page again, at |                |
// |                    | out of memory             | most once a second; one    |                |
// |                    |                           | line for the first crash   |                |
// | any                | web process ended by the  | unchanged                  |                |
// |                    | program                   |                            |                |
// | Crashed            | Reload (its button)       | what the crashes took;     |                |
// |                    |                           | crashes forgotten          |                |
// | any other          | Reload                    | unchanged                  |                |
// | Crashed            | CrashedPageDue            | the crashed page again     |                |
// | any                | (re)start fails, in a     | unchanged                  | retrying: one  |
// |                    | stranding load failure    |                            | line, due in 3s|
// | Checking, Offline, | CheckerRestartDue while   | unchanged                  | started again, |
// | Crashed            | retrying                  |                            | or due in 3 s  |
// | LoadingGame, Game  | CheckerRestartDue while   | unchanged                  | ended: not     |
// |                    | retrying                  |                            | needed now     |
// | any                | close request             | the loop ends              |                |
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
  CheckerState checker = CheckerState::Running;
  // Crashes of the web process that were recovered from, oldest first, within CRASH_WINDOW of the
  // latest one.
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

// What the main loop makes of a message the page posts through its bridge: "reload" asks the
// handler to load again what a crash lost (it decides whether that applies now).
void post_page_request(EventQueue& queue, std::string_view body);

// The main loop's rounds: the start notification first, then the queued events one at a time,
// each followed by a non-blocking window-system iteration; when the queue is empty, a blocking
// one. Returns once the handler asks to exit; events still queued then are never handled.
void run_event_loop(EventQueue& queue, HandlerState& state, PageLoader& view,
                    LoopServices& services, const std::function<void(bool may_block)>& iterate);
