#include "app/main_loop.h"

#include <cstdlib>

#include "common/stderr_line.h"

namespace {

struct ProgramServices final : LoopServices {
  explicit ProgramServices(std::function<void()> restart) : restart_(std::move(restart)) {}
  void report(const std::string& line) override { write_stderr_line(line); }
  void restart_checker() override { restart_(); }

 private:
  std::function<void()> restart_;
};

}  // namespace

void run_main_loop(MainLoopState state, std::shared_ptr<EventQueue> queue) {
  GMainContext* context = g_main_context_default();
  g_main_context_acquire(context);
  g_main_context_push_thread_default(context);
  g_application_activate(G_APPLICATION(state.application.get()));

  ProgramServices services(std::move(state.restart_checker));
  run_event_loop(*queue, state.handler, *state.game_view, services,
                 [](bool may_block) { gtk_main_iteration_do(may_block ? TRUE : FALSE); });

  queue->close();  // later posts fail; what is still queued is never handled
  g_main_context_pop_thread_default(context);
  g_main_context_release(context);
  state.game_view.reset();  // destroys the web view widget
  std::exit(EXIT_SUCCESS);
}
