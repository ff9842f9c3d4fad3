/*
 * Alternates the program's own events with GTK's on one thread: each turn() lets the event loop
 * take its turn, refreshes the bar, then runs one GTK iteration. Services gives the event loop its
 * way out, to the functions in MainLoopState, the clock and delayed posts. The default main
 * context is held from constructor to destructor.
 */
#include "ui/main_loop.h"

#include "common/stderr_line.h"
#include "events/deferred_events.h"

struct ProgramLoop::Services final : LoopServices {
  Services(std::function<std::optional<std::string>(FirstCheck)> restart,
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

void hold_back_what_is_not_served(GameView& view) {
  view.on_main_response([](unsigned status) { return holds_back_response(status); });
}

void wire_site_bar(SiteBarWidget& bar, EventQueue& queue) {
  // Pushed without a wake-up: the click arrives on the main thread, inside a main iteration.
  bar.on_back([&queue] { (void)queue.push(LoopEvent::BackToGame{}); });
}

// events_ is given *queue_ and *services_, so the class declares it after them: it is built last
// and released first. The view must already be in state.
ProgramLoop::ProgramLoop(MainLoopState& state, std::shared_ptr<EventQueue> queue)
    : state_(state),
      queue_(std::move(queue)),
      services_(std::make_unique<Services>(state.restart_checker, state.check_now, queue_)),
      events_(*queue_, state.handler, *state.game_view, *services_) {
  GMainContext* context = g_main_context_default();
  g_main_context_acquire(context);
  g_main_context_push_thread_default(context);
  g_application_activate(G_APPLICATION(state_.application.get()));
  hold_back_what_is_not_served(*state_.game_view);
  if (state_.site_bar) wire_site_bar(*state_.site_bar, *queue_);
}

ProgramLoop::~ProgramLoop() {
  // Closed first, so that posts fail from here on; the context is then given back in the reverse
  // order of the constructor.
  queue_->close();
  GMainContext* context = g_main_context_default();
  g_main_context_pop_thread_default(context);
  g_main_context_release(context);
}

bool ProgramLoop::turn() {
  const EventLoop::Turn turn = events_.turn();
  if (turn == EventLoop::Turn::Exit) return false;
  // What the bar says follows each event the handler took.
  if (state_.site_bar) state_.site_bar->show(site_bar(state_.handler));
  // Blocks only after an empty turn; otherwise an event still queued would wait for GTK to wake. A
  // push made inside the iteration needs no wake-up, as the next turn() looks at the queue before
  // it can block.
  gtk_main_iteration_do(turn == EventLoop::Turn::Empty ? TRUE : FALSE);
  return true;
}
