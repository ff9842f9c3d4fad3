#include "app/event_handler.h"

#include "config.h"
#include "page/offline_page.h"

namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// What a crash took away: the game once it was loaded (not wherever the player had gone from
// there), otherwise the built-in page in the state it was in.
void load_what_was_lost(const HandlerState& state, PageLoader& view) {
  if (state.game_loaded) {
    view.load_url(std::string(GameUrl));
  } else {
    view.load_html(render_offline_page(
        state.language, state.offline_page_shown ? PageState::Offline : PageState::Checking));
  }
}

void handle_web_process_ended(HandlerState& state, PageLoader& view, LoopServices& services,
                              const AppEvent::WebProcessEnded& ended) {
  // The program ends its own web process only when it ends itself.
  if (ended.reason == WebProcessExit::TerminatedByApi) return;

  std::string line = "tarvik-korvo: web process ";
  line += ended.reason == WebProcessExit::Crashed ? "crashed" : "exceeded its memory limit";
  if (state.crash_page_shown) {
    // Even the page that says so died: show nothing more, but let the events that load still do.
    services.report(line + "; stopped after 4 crashes in 60 s");
    return;
  }
  auto& crashes = state.recent_crashes;
  while (!crashes.empty() && ended.time - crashes.front() >= CRASH_WINDOW) crashes.pop_front();
  crashes.push_back(ended.time);
  if (crashes.size() >= static_cast<std::size_t>(CRASH_LIMIT)) {
    state.crash_page_shown = true;
    view.load_html(render_offline_page(state.language, PageState::Crashed));
    services.report(line + "; stopped after 4 crashes in 60 s");
    return;
  }
  load_what_was_lost(state, view);
  services.report(line +
                  (state.game_loaded ? "; loading the game again" : "; showing the page again"));
}

// A page that could not load: the offline page, and the checker looks for the host again, so the
// game comes back (the game, not the address that failed) once the host serves it.
void handle_load_failed(HandlerState& state, PageLoader& view, LoopServices& services,
                        const AppEvent::LoadFailed& failure) {
  if (!failure.strands_player()) return;
  state.game_loaded = false;
  state.offline_page_shown = true;
  state.crash_page_shown = false;
  view.load_html(render_offline_page(state.language, PageState::Offline));
  services.report("tarvik-korvo: page failed to load (" + failure.message +
                  "); waiting for the game host again");
  if (!state.checker_running) {
    state.checker_running = true;
    services.restart_checker();
  }
}

void handle_app_event(HandlerState& state, PageLoader& view, LoopServices& services,
                      const AppEvent& event) {
  std::visit(Overloaded{
                 [&](const AppEvent::Online&) {
                   state.checker_running = false;  // it ends after saying so
                   if (state.game_loaded) return;
                   state.game_loaded = true;
                   state.crash_page_shown = false;
                   view.load_url(std::string(GameUrl));
                 },
                 [&](const AppEvent::Offline&) {
                   // Once the game is loaded nothing brings the offline page back, and the
                   // crashed state stays until the player or the host ends it.
                   if (state.game_loaded || state.offline_page_shown || state.crash_page_shown)
                     return;
                   state.offline_page_shown = true;
                   view.load_html(render_offline_page(state.language, PageState::Offline));
                 },
                 [&](const AppEvent::OpenUrl& open) {
                   // Byte-wise and case-sensitive on purpose: http and https only, no parsing.
                   if (!open.url.starts_with("http")) return;
                   state.crash_page_shown = false;
                   view.load_url(open.url);
                 },
                 [&](const AppEvent::WebProcessEnded& ended) {
                   handle_web_process_ended(state, view, services, ended);
                 },
                 [&](const AppEvent::LoadFailed& failure) {
                   handle_load_failed(state, view, services, failure);
                 },
             },
             event.value);
}

}  // namespace

void handle_loop_event(HandlerState& state, PageLoader& view, LoopServices& services,
                       const LoopEvent& event, LoopControl& control) {
  control = LoopControl::Wait;
  std::visit(
      Overloaded{
          [](const LoopEvent::Other&) {},
          [&](const LoopEvent::CloseRequested&) { control = LoopControl::Exit; },
          [&](const LoopEvent::ReloadRequested&) {
            // Only the crashed state offers it; any other page asking is ignored.
            if (!state.crash_page_shown) return;
            state.crash_page_shown = false;
            state.recent_crashes.clear();
            load_what_was_lost(state, view);
          },
          [&](const LoopEvent::App& app) { handle_app_event(state, view, services, app.event); },
      },
      event.value);
}

void post_page_request(EventQueue& queue, std::string_view body) {
  // Pushed without a wake-up: page messages arrive on the main thread, inside a main iteration.
  if (body == "reload") (void)queue.push(LoopEvent::ReloadRequested{});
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
