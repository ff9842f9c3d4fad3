#include "ui/main_loop.h"

#include <cstdlib>

#include "common/stderr_line.h"
#include "events/deferred_events.h"

namespace {

struct ProgramServices final : LoopServices {
  ProgramServices(std::function<std::optional<std::string>(FirstCheck)> restart,
                  std::function<void()> check_now, std::shared_ptr<EventQueue> queue)
      : restart_(std::move(restart)),
        check_now_(std::move(check_now)),
        deferred_(std::move(queue)) {}
  void report(const std::string& line) override { write_stderr_line(line); }
  std::optional<std::string> restart_checker(FirstCheck first) override { return restart_(first); }
  void post_after(std::chrono::milliseconds delay, LoopEvent event) override {
    (void)deferred_.post_after(delay, std::move(event));
  }
  void check_now() override { check_now_(); }
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  double random_fraction() override { return g_random_double(); }

 private:
  std::function<std::optional<std::string>(FirstCheck)> restart_;
  std::function<void()> check_now_;
  DeferredEvents deferred_;
};

}  // namespace

void hold_back_what_is_not_served(GameView& view) {
  view.on_main_response([](unsigned status) { return holds_back_response(status); });
}

void wire_site_bar(SiteBarWidget& bar, EventQueue& queue) {
  // Pushed without a wake-up: the click arrives on the main thread, inside a main iteration.
  bar.on_back([&queue] { (void)queue.push(LoopEvent::BackToGame{}); });
}

void run_main_loop(MainLoopState state, std::shared_ptr<EventQueue> queue) {
  GMainContext* context = g_main_context_default();
  g_main_context_acquire(context);
  g_main_context_push_thread_default(context);
  g_application_activate(G_APPLICATION(state.application.get()));

  ProgramServices services(std::move(state.restart_checker), std::move(state.check_now), queue);
  hold_back_what_is_not_served(*state.game_view);
  SiteBarWidget* bar = state.site_bar.get();
  if (bar != nullptr) wire_site_bar(*bar, *queue);
  run_event_loop(*queue, state.handler, *state.game_view, services, [&](bool may_block) {
    // What the bar says follows each event the handler took.
    if (bar != nullptr) bar->show(site_bar(state.handler));
    gtk_main_iteration_do(may_block ? TRUE : FALSE);
  });

  queue->close();  // later posts fail; what is still queued is never handled
  g_main_context_pop_thread_default(context);
  g_main_context_release(context);
  state.game_view.reset();  // destroys the web view widget
  state.gamepads.reset();
  state.idle_inhibitor.reset();
  std::exit(EXIT_SUCCESS);
}
