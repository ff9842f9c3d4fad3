#include "app/event_handler.h"

#include "config.h"
#include "page/offline_page.h"

namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

void handle_app_event(HandlerState& state, PageLoader& view, const AppEvent& event) {
  std::visit(Overloaded{
                 [&](const AppEvent::Online&) {
                   if (state.game_loaded) return;
                   state.game_loaded = true;
                   view.load_url(std::string(GameUrl));
                 },
                 [&](const AppEvent::Offline&) {
                   // Once the game is loaded nothing brings the offline page back.
                   if (state.game_loaded || state.offline_page_shown) return;
                   state.offline_page_shown = true;
                   view.load_html(render_offline_page(state.language, PageState::Offline));
                 },
                 [&](const AppEvent::OpenUrl& open) {
                   // Byte-wise and case-sensitive on purpose: http and https only, no parsing.
                   if (open.url.starts_with("http")) view.load_url(open.url);
                 },
             },
             event.value);
}

}  // namespace

void handle_loop_event(HandlerState& state, PageLoader& view, const LoopEvent& event,
                       LoopControl& control) {
  control = LoopControl::Wait;
  std::visit(Overloaded{
                 [](const LoopEvent::Other&) {},
                 [&](const LoopEvent::CloseRequested&) { control = LoopControl::Exit; },
                 [&](const LoopEvent::App& app) { handle_app_event(state, view, app.event); },
             },
             event.value);
}

void run_event_loop(EventQueue& queue, HandlerState& state, PageLoader& view,
                    const std::function<void(bool may_block)>& iterate) {
  LoopControl control = LoopControl::Wait;
  handle_loop_event(state, view, LoopEvent::Other{}, control);
  iterate(false);
  while (control != LoopControl::Exit) {
    if (std::optional<LoopEvent> event = queue.pop()) {
      handle_loop_event(state, view, *event, control);
      iterate(false);
    } else {
      iterate(true);
    }
  }
}
