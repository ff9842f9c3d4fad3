#include "rules/event_handler.h"

#include <algorithm>
#include <utility>

#include <glib.h>

#include "config.h"
#include "page/offline_page.h"

namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

using Clock = std::chrono::steady_clock;

constexpr std::string_view kCrashedLine = "tarvik-korvo: web process ";

const char* name_of(Screen screen) {
  switch (screen) {
    case Screen::Checking:
      return "checking";
    case Screen::Offline:
      return "offline";
    case Screen::Crashed:
      return "crashed";
    case Screen::LoadingGame:
      return "loading the game";
    case Screen::Game:
      return "game";
  }
  return "?";
}

const char* name_of(const LoopEvent& event) {
  return std::visit(
      Overloaded{
          [](const LoopEvent::Other&) { return "start"; },
          [](const LoopEvent::CloseRequested&) { return "close requested"; },
          [](const LoopEvent::ReloadRequested&) { return "reload requested"; },
          [](const LoopEvent::CheckerRestartDue&) { return "checker restart due"; },
          [](const LoopEvent::CrashedPageDue&) { return "crashed page due"; },
          [](const LoopEvent::PadConfirm&) { return "pad confirms"; },
          [](const LoopEvent::TryAgain&) { return "try again"; },
          [](const LoopEvent::GameLoadDue&) { return "game load due"; },
          [](const LoopEvent::BackToGame&) { return "back to the game"; },
          [](const LoopEvent::PadBack&) { return "pad's back"; },
          [](const LoopEvent::FullscreenNoticeDue&) { return "full-screen notice due"; },
          [](const LoopEvent::PageOnScreen&) { return "page on screen"; },
          [](const LoopEvent::App& app) {
            return std::visit(
                Overloaded{
                    [](const AppEvent::Online&) { return "online"; },
                    [](const AppEvent::Offline&) { return "offline"; },
                    [](const AppEvent::OpenUrl&) { return "open address"; },
                    [](const AppEvent::WebProcessEnded&) { return "web process ended"; },
                    [](const AppEvent::LoadFailed&) { return "load failed"; },
                    [](const AppEvent::PageCommitted& page) {
                      return page.built_in ? "built-in page committed" : "web page committed";
                    },
                    [](const AppEvent::PageLoaded& page) {
                      return page.built_in ? "built-in page loaded" : "web page loaded";
                    },
                    [](const AppEvent::WindowOpened&) { return "window opened"; },
                    [](const AppEvent::PopupCommitted&) { return "pop-up committed"; },
                    [](const AppEvent::PopupClosed&) { return "pop-up closed"; },
                    [](const AppEvent::PageFullscreen& page) {
                      return page.fullscreen ? "page full screen" : "page left full screen";
                    },
                },
                app.event.value);
          },
      },
      event.value);
}

bool built_in(Screen screen) {
  return screen == Screen::Checking || screen == Screen::Offline || screen == Screen::Crashed;
}

PageState page_state(Screen screen) {
  switch (screen) {
    case Screen::Offline:
      return PageState::Offline;
    case Screen::Crashed:
      return PageState::Crashed;
    default:
      return PageState::Checking;
  }
}

// The pop-ups belong to the page under them: they go with it.
void close_popups(HandlerState& state, PageLoader& view) {
  for (const Popup& popup : state.popups) view.close_popup(popup.id);
  state.popups.clear();
}

void show_built_in_page(HandlerState& state, PageLoader& view, Screen screen) {
  close_popups(state, view);
  state.screen = screen;
  const PageState page = page_state(screen);
  g_debug("shows the built-in page: %s/%s/%s", page_state_class(page).data(),
          page_code(state.language).data(), ring_motion_class(state.ring).data());
  view.load_html(render_offline_page(state.language, page, state.ring));
}

// The game, from its start address, over whatever the view shows now.
void load_game(HandlerState& state, PageLoader& view, LoopServices& services) {
  close_popups(state, view);
  state.under = built_in(state.screen) ? state.screen : Screen::Game;
  state.screen = Screen::LoadingGame;
  state.last_game_load = services.now();
  state.game_load_due.reset();
  state.pressed = false;
  state.waits_for_page = false;
  g_debug("loads the game");
  view.load_url(std::string(GameUrl), Arrival::GameLoad);
}

// When the next load of the game may start (see the pace table).
Clock::time_point next_game_load(const HandlerState& state) {
  Clock::time_point at = state.game_load_not_before;
  if (state.pressed && state.last_game_load) {
    at = std::max(at, *state.last_game_load + GAME_LOAD_MIN_GAP);
  }
  return at;
}

// The game now, or once its pace allows (`at`): then GameLoadDue loads it.
void load_game_at(HandlerState& state, PageLoader& view, LoopServices& services,
                  Clock::time_point at) {
  const Clock::time_point now = services.now();
  if (now >= at) {
    load_game(state, view, services);
    return;
  }
  if (state.game_load_due == at) return;  // on its way
  state.game_load_due = at;
  g_debug("loads the game in %lld ms",
          static_cast<long long>(std::chrono::ceil<std::chrono::milliseconds>(at - now).count()));
  services.post_after(std::chrono::ceil<std::chrono::milliseconds>(at - now),
                      LoopEvent::GameLoadDue{});
}

// Try again: the checker is asked, and a load of the game that waits comes now, but not before
// the server's own Retry-After, and never within GAME_LOAD_MIN_GAP of the last.
void bring_game_load_forward(HandlerState& state, PageLoader& view, LoopServices& services) {
  state.pressed = true;
  if (!state.game_load_due || !built_in(state.screen)) return;
  Clock::time_point at = std::max(services.now(), state.retry_after_until);
  if (state.last_game_load) at = std::max(at, *state.last_game_load + GAME_LOAD_MIN_GAP);
  if (at < *state.game_load_due) load_game_at(state, view, services, at);
}

// The server turned a load of the game away: the next waits longer (the pace table).
void count_server_answer(HandlerState& state, LoopServices& services,
                         const AppEvent::LoadFailed& failure) {
  const Clock::time_point now = services.now();
  // A game that played a while since its page last arrived whole starts the series again; one
  // turned away right after (a launcher whose game is down) goes on with it.
  if (state.game_loaded_whole && now - *state.game_loaded_whole >= GAME_SERIES_QUIET) {
    state.server_answers = 0;
  }
  state.game_loaded_whole.reset();
  ++state.server_answers;
  auto doubling = std::chrono::duration<double>(GAME_RETRY_FIRST);
  for (int i = 1; i < state.server_answers && doubling < GAME_RETRY_MAX; ++i) doubling *= 2;
  doubling = std::min(doubling, std::chrono::duration<double>(GAME_RETRY_MAX));
  const auto wait = std::chrono::duration_cast<Clock::duration>(
      doubling * (1.0 - GAME_RETRY_JITTER * services.random_fraction()));
  const auto asked = std::min(failure.retry_after.value_or(std::chrono::seconds(0)),
                              std::chrono::seconds(RETRY_AFTER_MAX));
  state.retry_after_until = now + asked;
  state.game_load_not_before = now + std::max<Clock::duration>(wait, asked);
}

void show_crashed_page(HandlerState& state, PageLoader& view, Clock::time_point when) {
  state.crashed_page_loaded = when;
  state.crashed_page_committed = false;
  state.crashed_page_on_screen.reset();
  show_built_in_page(state, view, Screen::Crashed);
}

void start_checker_again(HandlerState& state, LoopServices& services,
                         FirstCheck first = FirstCheck::AfterWait) {
  if (auto error = services.restart_checker(first)) {
    if (state.checker != CheckerState::Retrying) {
      services.report("tarvik-korvo: could not start the connectivity check again (" + *error +
                      "); trying again every 3 s");
    }
    state.checker = CheckerState::Retrying;
    services.post_after(CHECKER_RESTART_RETRY, LoopEvent::CheckerRestartDue{});
    return;
  }
  state.checker = CheckerState::Running;
}

void handle_web_process_ended(HandlerState& state, PageLoader& view, LoopServices& services,
                              const AppEvent::WebProcessEnded& ended) {
  // The program ends its own web process only when it ends itself.
  if (ended.reason == WebProcessExit::TerminatedByApi) return;
  std::string line(kCrashedLine);
  line += ended.reason == WebProcessExit::Crashed ? "crashed" : "exceeded its memory limit";

  if (state.screen == Screen::Crashed) {
    // Even the page that says so died: show it again, but never in a tight loop.
    if (!state.crashed_page_crash_reported) {
      state.crashed_page_crash_reported = true;
      services.report(line + "; showing the page again");
    }
    const Clock::time_point next = state.crashed_page_loaded + CRASHED_PAGE_RELOAD_INTERVAL;
    if (ended.time >= next) {
      show_crashed_page(state, view, ended.time);
    } else if (!state.crashed_page_due) {
      state.crashed_page_due = true;
      services.post_after(std::chrono::ceil<std::chrono::milliseconds>(next - ended.time),
                          LoopEvent::CrashedPageDue{});
    }
    return;
  }

  // A gap of CRASH_SERIES_GAP ends a series; within one, the fast and the slow bound.
  auto& crashes = state.recent_crashes;
  if (!crashes.empty() && ended.time - crashes.back() >= CRASH_SERIES_GAP) crashes.clear();
  crashes.push_back(ended.time);
  if (crashes.size() > static_cast<std::size_t>(CRASH_SERIES_LIMIT)) crashes.pop_front();
  const auto within_window = std::count_if(crashes.begin(), crashes.end(), [&](auto crashed) {
    return ended.time - crashed < CRASH_WINDOW;
  });
  const bool had_game = state.screen == Screen::LoadingGame || state.screen == Screen::Game;
  const bool fast = within_window >= CRASH_LIMIT;
  if (fast || crashes.size() >= static_cast<std::size_t>(CRASH_SERIES_LIMIT)) {
    state.lost = had_game ? Screen::Game : state.screen;
    state.crashed_page_crash_reported = false;
    show_crashed_page(state, view, ended.time);
    services.report(line + (fast ? "; stopped after 4 crashes in 60 s"
                                 : "; stopped after 6 crashes, each less than 5 minutes after "
                                   "the last"));
    return;
  }
  // What a crash took away: the game once it was asked for (not wherever the player had gone
  // from there), otherwise the built-in page in the state it was in.
  if (had_game) {
    state.screen = Screen::Game;  // nothing of the built-in page is left under it
    load_game(state, view, services);
    services.report(line + "; loading the game again");
  } else {
    show_built_in_page(state, view, state.screen);
    services.report(line + "; showing the page again");
  }
}

// What a failed load amounts to (the rule table's rows).
enum class Outcome { Stays, Strands, Verify };

Outcome outcome_of(const HandlerState& state, const AppEvent::LoadFailed& failure) {
  if (!failure.web()) return Outcome::Stays;
  const bool server_answer = failure.server_status != 0;
  switch (failure.error) {
    case LoadError::Cancelled:
      // A load that was stopped with nothing in its place leaves the game not coming at all.
      return state.screen == Screen::LoadingGame && !failure.replaced ? Outcome::Strands
                                                                      : Outcome::Stays;
    case LoadError::Interrupted:
      return state.screen == Screen::LoadingGame ? Outcome::Strands : Outcome::Stays;
    case LoadError::Failed:
      break;
  }
  switch (state.screen) {
    case Screen::LoadingGame:
      return Outcome::Strands;  // no page at all: whatever ended it, the game did not come
    case Screen::Game:
      // The game's site turning away a page the game went to by itself (a launcher moving on to
      // the game, the game's reload) is the game not served; an answer to a link the player
      // followed, or to a page that is not the game, is a dead link.
      if (server_answer) {
        return failure.arrival != Arrival::ByALink &&
                       place_of(state.site, failure.uri, failure.arrival) == Place::Game
                   ? Outcome::Strands
                   : Outcome::Stays;
      }
      if (failure.committed) return state.game_page ? Outcome::Strands : Outcome::Stays;
      // The engine still shows the page: only the game's host gone means the game is gone, and
      // only the network can say so.
      return Outcome::Verify;
    case Screen::Checking:
    case Screen::Offline:
    case Screen::Crashed:
      return failure.committed ? Outcome::Stays : Outcome::Strands;
  }
  return Outcome::Stays;
}

// A page that could not be had: the offline page, and the checker looks for the host again, so
// the game comes back (the game, not the address that failed) once the host serves it. `again`:
// what shows is not known to be the handler's own page, so it is loaded again in any case.
void strand(HandlerState& state, PageLoader& view, LoopServices& services,
            const std::string& reason, bool again = false) {
  state.verifying = false;
  // A load that fails before it commits leaves the page it was meant to replace.
  const bool offline_page_shows =
      state.screen == Screen::Offline ||
      (state.screen == Screen::LoadingGame && state.under == Screen::Offline);
  if (offline_page_shows && !again) {
    state.screen = Screen::Offline;
  } else {
    show_built_in_page(state, view, Screen::Offline);
  }
  // One line for a series (a host that accepts but never serves would write one every 3 s).
  if (state.failed_loads++ == 0) {
    services.report("tarvik-korvo: page failed to load (" + reason +
                    "); waiting for the game host again");
  }
  if (state.checker == CheckerState::Ended) start_checker_again(state, services);
}

void handle_load_failed(HandlerState& state, PageLoader& view, LoopServices& services,
                        const AppEvent::LoadFailed& failure) {
  // The server of a load of the game answered: its site is the game's from now on.
  if (failure.server_status != 0 && state.screen == Screen::LoadingGame) {
    learn(state.site, failure.uri, Arrival::GameLoad, Place::Game);
  }
  switch (outcome_of(state, failure)) {
    case Outcome::Stays:
      g_debug("the page stays: %s (%s)", failure.uri.c_str(), failure.message.c_str());
      return;
    case Outcome::Verify:
      g_debug("the page stays unless the game host is gone: %s (%s)", failure.uri.c_str(),
              failure.message.c_str());
      state.verifying = true;
      state.verify_failure = failure.message;
      if (state.checker == CheckerState::Ended) {
        start_checker_again(state, services, FirstCheck::AtOnce);
      } else {
        services.check_now();
      }
      return;
    case Outcome::Strands:
      if (failure.server_status != 0) count_server_answer(state, services, failure);
      strand(state, view, services, failure.message);
      return;
  }
}

void handle_page_committed(HandlerState& state, PageLoader& view, LoopServices& services,
                           const AppEvent::PageCommitted& committed) {
  if (committed.built_in) {
    // The handler's own load; its state already says which page it is.
    if (state.screen == Screen::Crashed) state.crashed_page_committed = true;
    return;
  }
  if (!is_web_address(committed.uri)) {
    // Not a page the handler loaded (the engine reloaded the built-in page, say): what shows is
    // not known, so the built-in page is loaded again; over a load of the game, that load is gone.
    if (state.screen == Screen::Crashed) {
      show_crashed_page(state, view, services.now());
    } else if (built_in(state.screen)) {
      show_built_in_page(state, view, state.screen);
    } else if (state.screen == Screen::LoadingGame) {
      strand(state, view, services, "the load was replaced", true);
    }
    return;
  }
  state.page_address = committed.uri;
  state.page_secure = committed.secure;
  state.game_page = state.screen == Screen::LoadingGame;
  const Arrival arrival = state.game_page ? Arrival::GameLoad : committed.arrival;
  state.place = place_of(state.site, committed.uri, arrival);
  learn(state.site, committed.uri, arrival, state.place);
  state.page_fullscreen = false;  // a new page is never in full screen at first
  state.notice_until.reset();
  state.screen = Screen::Game;
  state.verifying = false;
  state.game_load_due.reset();
}

// Only a page that arrived whole ends a series of failures: one that breaks off after it
// committed is one more failure of the series.
void handle_page_loaded(HandlerState& state, LoopServices& services,
                        const AppEvent::PageLoaded& loaded) {
  if (loaded.built_in) {
    if (state.screen == Screen::Crashed && state.crashed_page_committed) {
      state.crashed_page_on_screen = services.now();
    }
    return;
  }
  if (state.screen == Screen::Game && state.game_page) {
    state.game_loaded_whole = services.now();
    state.game_load_not_before = {};
    state.retry_after_until = {};
  }
  if (state.failed_loads == 0) return;
  services.report("tarvik-korvo: the game loaded again after " +
                  std::to_string(state.failed_loads) + " failed page load" +
                  (state.failed_loads == 1 ? "" : "s"));
  state.failed_loads = 0;
}

// The crashed page's Reload: what the crashes took, and the crashes forgotten. Only that page
// offers it; any other page asking is ignored.
void reload_after_crashes(HandlerState& state, PageLoader& view, LoopServices& services) {
  if (state.screen != Screen::Crashed) return;
  state.recent_crashes.clear();
  if (state.lost == Screen::Game) {
    load_game(state, view, services);
  } else {
    show_built_in_page(state, view, state.lost);
  }
}

void open_in_place(PageLoader& view, const std::string& url, Arrival arrival) {
  // Byte-wise and case-sensitive on purpose: http and https only, no parsing.
  if (url.starts_with("http")) view.load_url(url, arrival);
}

// The bar's button: the pop-up on top closes; otherwise, from a page that is not the game, the
// game's newest page in the history, or the game from its start address.
void back_to_game(HandlerState& state, PageLoader& view, LoopServices& services) {
  if (!state.popups.empty()) {
    const int top = state.popups.back().id;
    state.popups.pop_back();
    view.close_popup(top);
    return;
  }
  if (state.screen != Screen::Game || state.place == Place::Game) return;
  if (auto entry = way_back_to_game(state, view.back_history())) {
    g_debug("back to the game's page in the history");
    view.go_back_to(*entry);
  } else {
    g_debug("back to the game: its start address");
    load_game(state, view, services);
  }
}

void handle_app_event(HandlerState& state, PageLoader& view, LoopServices& services,
                      const AppEvent& event) {
  std::visit(
      Overloaded{
          [&](const AppEvent::Online&) {
            if (state.checker == CheckerState::Running) state.checker = CheckerState::Ended;
            state.verifying = false;  // the host answers: the page that shows stays
            if (!built_in(state.screen)) return;
            Clock::time_point at = next_game_load(state);
            if (state.screen == Screen::Checking && state.built_in_page_first &&
                !state.page_on_screen) {
              state.waits_for_page = true;
              at = std::max(at, services.now() + FIRST_PAGE_WAIT);
            }
            load_game_at(state, view, services, at);
          },
          [&](const AppEvent::Offline&) {
            if (state.screen == Screen::Checking) {
              show_built_in_page(state, view, Screen::Offline);
            } else if (state.verifying && state.screen == Screen::Game) {
              strand(state, view, services, state.verify_failure);
            }
            state.verifying = false;
          },
          [&](const AppEvent::OpenUrl& open) { open_in_place(view, open.url, open.arrival); },
          [&](const AppEvent::WindowOpened& opened) {
            if (!opened.opener) {
              // Nothing ties it to the page: it loads here, as a link would.
              view.close_popup(opened.id);
              open_in_place(view, opened.url, Arrival::ByThePage);
              return;
            }
            state.popups.push_back({opened.id, opened.url, false});
            view.show_popup(opened.id);
          },
          [&](const AppEvent::PopupCommitted& committed) {
            for (Popup& popup : state.popups) {
              if (popup.id != committed.id) continue;
              popup.address = committed.uri;
              popup.secure = committed.secure;
            }
          },
          [&](const AppEvent::PopupClosed& closed) {
            // Also one closed before it was known whether it keeps its opener.
            std::erase_if(state.popups, [&](const Popup& popup) { return popup.id == closed.id; });
            view.close_popup(closed.id);
          },
          [&](const AppEvent::PageFullscreen& page) {
            state.page_fullscreen = page.fullscreen;
            state.notice_until.reset();
            if (page.fullscreen && state.screen == Screen::Game && state.place != Place::Game) {
              state.notice_until = services.now() + FULLSCREEN_NOTICE_TIME;
              services.post_after(FULLSCREEN_NOTICE_TIME, LoopEvent::FullscreenNoticeDue{});
            }
          },
          [&](const AppEvent::WebProcessEnded& ended) {
            handle_web_process_ended(state, view, services, ended);
          },
          [&](const AppEvent::LoadFailed& failure) {
            handle_load_failed(state, view, services, failure);
          },
          [&](const AppEvent::PageCommitted& committed) {
            handle_page_committed(state, view, services, committed);
          },
          [&](const AppEvent::PageLoaded& loaded) { handle_page_loaded(state, services, loaded); },
      },
      event.value);
}

}  // namespace

void handle_loop_event(HandlerState& state, PageLoader& view, LoopServices& services,
                       const LoopEvent& event, LoopControl& control) {
  control = LoopControl::Wait;
  const Screen before = state.screen;
  std::visit(
      Overloaded{
          [](const LoopEvent::Other&) {},
          [&](const LoopEvent::CloseRequested&) { control = LoopControl::Exit; },
          [&](const LoopEvent::ReloadRequested&) { reload_after_crashes(state, view, services); },
          [&](const LoopEvent::TryAgain&) {
            if (state.screen == Screen::Offline) bring_game_load_forward(state, view, services);
          },
          [&](const LoopEvent::PadConfirm& press) {
            // The built-in page's button, by pad: Try again or Reload.
            if (state.screen == Screen::Offline) {
              services.check_now();
              bring_game_load_forward(state, view, services);
            }
            // Only a press the player made seeing the crashed page: not one meant for the game.
            if (state.screen == Screen::Crashed && state.crashed_page_on_screen &&
                press.time >= *state.crashed_page_on_screen) {
              reload_after_crashes(state, view, services);
            }
          },
          [&](const LoopEvent::GameLoadDue&) {
            if (!state.game_load_due || services.now() < *state.game_load_due) return;  // moved
            state.game_load_due.reset();
            if (built_in(state.screen)) load_game(state, view, services);
          },
          [&](const LoopEvent::PageOnScreen&) {
            state.page_on_screen = true;
            if (!std::exchange(state.waits_for_page, false)) return;
            if (built_in(state.screen) && state.game_load_due) {
              load_game_at(state, view, services, next_game_load(state));
            }
          },
          [&](const LoopEvent::CheckerRestartDue&) {
            if (state.checker != CheckerState::Retrying) return;
            if (built_in(state.screen) || state.verifying) {
              start_checker_again(
                  state, services,
                  built_in(state.screen) ? FirstCheck::AfterWait : FirstCheck::AtOnce);
            } else {
              state.checker = CheckerState::Ended;  // the game is back; a later failure starts it
            }
          },
          [&](const LoopEvent::BackToGame&) { back_to_game(state, view, services); },
          [&](const LoopEvent::PadBack&) {
            // Another site's full screen has no other way out on a handheld; the game's own is
            // the game's, and its pad too.
            if (state.page_fullscreen && state.screen == Screen::Game &&
                state.place != Place::Game) {
              view.leave_page_fullscreen();
            }
          },
          [&](const LoopEvent::FullscreenNoticeDue&) {
            if (state.notice_until && services.now() >= *state.notice_until) {
              state.notice_until.reset();
            }
          },
          [&](const LoopEvent::CrashedPageDue&) {
            state.crashed_page_due = false;
            if (state.screen != Screen::Crashed) return;
            show_crashed_page(state, view,
                              state.crashed_page_loaded + CRASHED_PAGE_RELOAD_INTERVAL);
          },
          [&](const LoopEvent::App& app) { handle_app_event(state, view, services, app.event); },
      },
      event.value);
  g_debug("%s: %s -> %s", name_of(event), name_of(before), name_of(state.screen));
}

SiteBar site_bar(const HandlerState& state) {
  const auto named = [](const std::string& address) {
    const std::string host = host_of(address);
    return host.empty() ? address : host;
  };
  if (!state.popups.empty()) {
    const Popup& top = state.popups.back();
    return {true, named(top.address), top.secure, false};
  }
  if (state.screen != Screen::Game || state.place == Place::Game ||
      !is_web_address(state.page_address)) {
    return {};
  }
  if (state.page_fullscreen) {
    return {false, named(state.page_address), state.page_secure, state.notice_until.has_value()};
  }
  return {true, named(state.page_address), state.page_secure, false};
}

std::optional<std::size_t> way_back_to_game(const HandlerState& state,
                                            const std::vector<std::string>& back) {
  for (std::size_t i = back.size(); i-- > 0;) {
    if (is_web_address(back[i]) && place_of(state.site, back[i], Arrival::Revisit) == Place::Game) {
      return i;
    }
  }
  return std::nullopt;
}

bool holds_back_response(unsigned status) {
  return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

void post_page_request(EventQueue& queue, std::string_view body) {
  // Pushed without a wake-up: page messages arrive on the main thread, inside a main iteration.
  if (body == "reload") {
    g_debug("the page asks to reload");
    (void)queue.push(LoopEvent::ReloadRequested{});
  } else if (body == "retry") {
    (void)queue.push(LoopEvent::TryAgain{});
  }
}

EventLoop::Turn EventLoop::turn() {
  if (control_ == LoopControl::Exit) return Turn::Exit;
  if (!started_) {
    started_ = true;
    handle_loop_event(state_, view_, services_, LoopEvent::Other{}, control_);
  } else if (std::optional<LoopEvent> event = queue_.pop()) {
    handle_loop_event(state_, view_, services_, *event, control_);
  } else {
    return Turn::Empty;
  }
  return Turn::Handled;
}
