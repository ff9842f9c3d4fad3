#include "app/event_handler.h"

#include <algorithm>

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

void show_built_in_page(HandlerState& state, PageLoader& view, Screen screen) {
  state.screen = screen;
  const PageState page = page_state(screen);
  g_debug("shows the built-in page: %s/%s/%s", page_state_class(page).data(),
          page_code(state.language).data(), ring_motion_class(state.ring).data());
  view.load_html(render_offline_page(state.language, page, state.ring));
}

// The game, from its start address, over whatever the view shows now.
void load_game(HandlerState& state, PageLoader& view) {
  state.under = built_in(state.screen) ? state.screen : Screen::Game;
  state.screen = Screen::LoadingGame;
  g_debug("loads the game");
  view.load_url(std::string(GameUrl));
}

void show_crashed_page(HandlerState& state, PageLoader& view, Clock::time_point when) {
  state.crashed_page_loaded = when;
  show_built_in_page(state, view, Screen::Crashed);
}

void start_checker_again(HandlerState& state, LoopServices& services) {
  if (auto error = services.restart_checker()) {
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
    load_game(state, view);
    services.report(line + "; loading the game again");
  } else {
    show_built_in_page(state, view, state.screen);
    services.report(line + "; showing the page again");
  }
}

bool same_or_below(std::string_view host, std::string_view base) {
  if (host.size() < base.size()) return false;
  const std::string_view tail = host.substr(host.size() - base.size());
  if (g_ascii_strncasecmp(tail.data(), base.data(), base.size()) != 0) return false;
  return host.size() == base.size() || host[host.size() - base.size() - 1] == '.';
}

// Whether a failed load leaves the player without the game (the rule table's rows).
bool strands(const HandlerState& state, const AppEvent::LoadFailed& failure) {
  if (!failure.web() || failure.error == LoadError::Cancelled) return false;
  const bool network_or_server = failure.error == LoadError::Failed;
  switch (state.screen) {
    case Screen::LoadingGame:
      return true;  // no page at all: whatever ended it, the game did not come
    case Screen::Game:
      if (failure.committed) return state.game_page && network_or_server;
      // The engine still shows the page: only the game's own host failing means the game is gone.
      return network_or_server && on_game_host(failure.uri);
    case Screen::Checking:
    case Screen::Offline:
    case Screen::Crashed:
      return network_or_server && !failure.committed;
  }
  return false;
}

// A page that could not load: the offline page, and the checker looks for the host again, so the
// game comes back (the game, not the address that failed) once the host serves it.
void handle_load_failed(HandlerState& state, PageLoader& view, LoopServices& services,
                        const AppEvent::LoadFailed& failure) {
  if (!strands(state, failure)) {
    g_debug("the page stays: %s (%s)", failure.uri.c_str(), failure.message.c_str());
    return;
  }
  // A load that fails before it commits leaves the page it was meant to replace.
  const bool offline_page_shows =
      state.screen == Screen::Offline ||
      (state.screen == Screen::LoadingGame && state.under == Screen::Offline);
  if (offline_page_shows) {
    state.screen = Screen::Offline;
  } else {
    show_built_in_page(state, view, Screen::Offline);
  }
  // One line for a series (a host that accepts but never serves would write one every 3 s).
  if (state.failed_loads++ == 0) {
    services.report("tarvik-korvo: page failed to load (" + failure.message +
                    "); waiting for the game host again");
  }
  if (state.checker == CheckerState::Ended) start_checker_again(state, services);
}

void handle_page_committed(HandlerState& state, const AppEvent::PageCommitted& committed) {
  // The built-in page commits only when the handler loaded it; its state already says which.
  if (committed.built_in) return;
  state.game_page = state.screen == Screen::LoadingGame;
  state.screen = Screen::Game;
}

// Only a page that arrived whole ends a series of failures: one that breaks off after it
// committed is one more failure of the series.
void handle_page_loaded(HandlerState& state, LoopServices& services,
                        const AppEvent::PageLoaded& loaded) {
  if (loaded.built_in || state.failed_loads == 0) return;
  services.report("tarvik-korvo: the game loaded again after " +
                  std::to_string(state.failed_loads) + " failed page load" +
                  (state.failed_loads == 1 ? "" : "s"));
  state.failed_loads = 0;
}

// The crashed page's Reload: what the crashes took, and the crashes forgotten. Only that page
// offers it; any other page asking is ignored.
void reload_after_crashes(HandlerState& state, PageLoader& view) {
  if (state.screen != Screen::Crashed) return;
  state.recent_crashes.clear();
  if (state.lost == Screen::Game) {
    load_game(state, view);
  } else {
    show_built_in_page(state, view, state.lost);
  }
}

void handle_app_event(HandlerState& state, PageLoader& view, LoopServices& services,
                      const AppEvent& event) {
  std::visit(
      Overloaded{
          [&](const AppEvent::Online&) {
            if (state.checker == CheckerState::Running) state.checker = CheckerState::Ended;
            if (built_in(state.screen)) load_game(state, view);
          },
          [&](const AppEvent::Offline&) {
            if (state.screen == Screen::Checking) {
              show_built_in_page(state, view, Screen::Offline);
            }
          },
          [&](const AppEvent::OpenUrl& open) {
            // Byte-wise and case-sensitive on purpose: http and https only, no parsing.
            if (open.url.starts_with("http")) view.load_url(open.url);
          },
          [&](const AppEvent::WebProcessEnded& ended) {
            handle_web_process_ended(state, view, services, ended);
          },
          [&](const AppEvent::LoadFailed& failure) {
            handle_load_failed(state, view, services, failure);
          },
          [&](const AppEvent::PageCommitted& committed) {
            handle_page_committed(state, committed);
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
          [&](const LoopEvent::ReloadRequested&) { reload_after_crashes(state, view); },
          [&](const LoopEvent::PadConfirm&) {
            // The built-in page's button, by pad: Try again or Reload.
            if (state.screen == Screen::Offline) services.check_now();
            reload_after_crashes(state, view);
          },
          [&](const LoopEvent::CheckerRestartDue&) {
            if (state.checker != CheckerState::Retrying) return;
            if (built_in(state.screen)) {
              start_checker_again(state, services);
            } else {
              state.checker = CheckerState::Ended;  // the game is back; a later failure starts it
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

bool holds_back_response(const HandlerState& state, unsigned status) {
  return state.screen == Screen::LoadingGame && status >= 500 && status <= 599;
}

bool on_game_host(std::string_view uri) {
  const std::string text(uri);
  g_autoptr(GUri) parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const std::string_view scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  return (scheme == "https" || scheme == "http") && host != nullptr &&
         same_or_below(host, GameHost);
}

void post_page_request(EventQueue& queue, std::string_view body) {
  // Pushed without a wake-up: page messages arrive on the main thread, inside a main iteration.
  if (body != "reload") return;
  g_debug("the page asks to reload");
  (void)queue.push(LoopEvent::ReloadRequested{});
}

void run_event_loop(EventQueue& queue, HandlerState& state, PageLoader& view,
                    LoopServices& services, const std::function<void(bool may_block)>& iterate) {
  LoopControl control = LoopControl::Wait;
  handle_loop_event(state, view, services, LoopEvent::Other{}, control);
  iterate(false);
  while (control != LoopControl::Exit) {
    if (std::optional<LoopEvent> event = queue.pop()) {
      handle_loop_event(state, view, services, *event, control);
      iterate(false);
    } else {
      iterate(true);
    }
  }
}
