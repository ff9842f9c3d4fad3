#include "app/main_loop.h"

#include <cstdlib>

#include "common/stderr_line.h"

namespace {

struct ProgramServices final : LoopServices {
  ProgramServices(std::function<std::optional<std::string>()> restart,
                  std::shared_ptr<EventQueue> queue)
      : restart_(std::move(restart)), queue_(std::move(queue)) {}
  void report(const std::string& line) override { write_stderr_line(line); }
  std::optional<std::string> restart_checker() override { return restart_(); }
  void post_after(std::chrono::milliseconds delay, LoopEvent event) override {
    struct Due {
      std::shared_ptr<EventQueue> queue;
      LoopEvent event;
    };
    // Fires inside a main iteration, which then returns to the loop: no wake-up needed.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer data) {
          auto* due = static_cast<Due*>(data);
          (void)due->queue->push(std::move(due->event));
          return G_SOURCE_REMOVE;
        },
        new Due{queue_, std::move(event)}, [](gpointer data) { delete static_cast<Due*>(data); });
  }

 private:
  std::function<std::optional<std::string>()> restart_;
  std::shared_ptr<EventQueue> queue_;
};

}  // namespace

void run_main_loop(MainLoopState state, std::shared_ptr<EventQueue> queue) {
  GMainContext* context = g_main_context_default();
  g_main_context_acquire(context);
  g_main_context_push_thread_default(context);
  g_application_activate(G_APPLICATION(state.application.get()));

  ProgramServices services(std::move(state.restart_checker), queue);
  state.game_view->on_main_response(
      [&handler = state.handler](unsigned status) { return holds_back_response(handler, status); });
  run_event_loop(*queue, state.handler, *state.game_view, services,
                 [](bool may_block) { gtk_main_iteration_do(may_block ? TRUE : FALSE); });

  queue->close();  // later posts fail; what is still queued is never handled
  g_main_context_pop_thread_default(context);
  g_main_context_release(context);
  state.game_view.reset();  // destroys the web view widget
  state.idle_inhibitor.reset();
  std::exit(EXIT_SUCCESS);
}
