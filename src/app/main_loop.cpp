/*
 * Wires the view, the site bar and the handler's state together, then runs the program until the
 * handler asks to exit. Events come from the queue, and GTK gets its turn between them through the
 * callback given to run_event_loop(). ProgramServices is what the loop reaches the rest of the
 * program through: error output, the checker, delayed events, clock and chance.
 */
#include "app/main_loop.h"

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

void hold_back_as_handler_decides(GameView& view, const HandlerState& handler) {
  // Captured by reference, so each answer is judged by the state at that moment; the handler must
  // outlive the view's use of this callback.
  view.on_main_response([&handler](unsigned status, std::string_view uri) {
    return holds_back_response(handler, status, uri);
  });
}

void go_back_to_game(GameView& view, const HandlerState& handler, EventQueue& queue) {
  if (auto entry = way_back_to_game(handler, view.back_history())) {
    g_debug("back to the game's page in the history");
    view.go_back_to(*entry);
  } else {
    g_debug("back to the game: its start address");
    (void)queue.push(LoopEvent::App{AppEvent::OpenUrl{std::string(GameUrl)}});
  }
}

void run_main_loop(MainLoopState state, std::shared_ptr<EventQueue> queue) {
  // GTK is iterated by hand here, without g_application_run(), so this thread takes the default
  // context and activates the application itself.
  GMainContext* context = g_main_context_default();
  g_main_context_acquire(context);
  g_main_context_push_thread_default(context);
  g_application_activate(G_APPLICATION(state.application.get()));

  ProgramServices services(std::move(state.restart_checker), std::move(state.check_now), queue);
  hold_back_as_handler_decides(*state.game_view, state.handler);
  SiteBarWidget* bar = state.site_bar.get();
  if (bar != nullptr) {
    // The reference to state stays valid because this function does not return: the process ends
    // while its parameters still exist.
    bar->on_back([&state, queue] { go_back_to_game(*state.game_view, state.handler, *queue); });
    state.game_view->on_page_fullscreen(
        [bar](bool fullscreen) { bar->set_page_fullscreen(fullscreen); });
  }
  run_event_loop(*queue, state.handler, *state.game_view, services, [&](bool may_block) {
    // What the bar says follows each event the handler took.
    if (bar != nullptr) bar->show(site_bar(state.handler));
    // Blocking waits for GTK to have something to do; otherwise the call returns at once when
    // nothing is pending.
    gtk_main_iteration_do(may_block ? TRUE : FALSE);
  });

  queue->close();  // later posts fail; what is still queued is never handled
  g_main_context_pop_thread_default(context);
  g_main_context_release(context);
  // Released by hand, since std::exit() does not destroy local objects or parameters. The
  // inhibitor goes last of the three, and its destructor lets go of a hold still in force.
  state.game_view.reset();  // destroys the web view widget
  state.gamepads.reset();
  state.idle_inhibitor.reset();
  std::exit(EXIT_SUCCESS);
}
