#include "app/main_loop.h"

#include <cstdlib>

void run_main_loop(MainLoopState state, std::shared_ptr<EventQueue> queue) {
  GMainContext* context = g_main_context_default();
  g_main_context_acquire(context);
  g_main_context_push_thread_default(context);
  g_application_activate(G_APPLICATION(state.application.get()));

  // The first round never sleeps: it hands the handler the loop's start notification.
  LoopControl control = LoopControl::Wait;
  handle_loop_event(state.handler, *state.game_view, LoopEvent::Other{}, control);
  while (control != LoopControl::Exit) {
    if (std::optional<LoopEvent> event = queue->pop()) {
      handle_loop_event(state.handler, *state.game_view, *event, control);
      gtk_main_iteration_do(FALSE);
    } else {
      // Sleeps until GTK has work or a poster wakes the context.
      gtk_main_iteration_do(TRUE);
    }
  }

  queue->close();  // later posts fail; what is still queued is never handled
  g_main_context_pop_thread_default(context);
  g_main_context_release(context);
  state.game_view.reset();  // destroys the web view widget
  std::exit(EXIT_SUCCESS);
}
