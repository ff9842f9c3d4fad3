#pragma once

#include <memory>
#include <variant>

#include "desktop/instance_lock.h"
#include "desktop/session_bus.h"
#include "ui/main_loop.h"

// One start of the program: from its command line to the window, the view and everything the
// main loop drives, wired as the player gets them. Main thread.
class Program {
 public:
  // The start `argv` asks for. The status to end with instead when this start ends here: a second
  // start that brought the first one's window to the front, or a view that could not be made.
  static std::variant<std::unique_ptr<Program>, int> start(int argc, char** argv);
  // Releases everything, the window last (a later start in the same process begins afresh).
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // One turn of the main loop; false once the handler has asked to exit.
  bool turn() { return loop_->turn(); }
  // Turns until the handler asks to exit, releases the view and ends the process with status 0.
  [[noreturn]] void run_to_exit();
  const MainLoopState& state() const { return state_; }

 private:
  Program(MainLoopState state, std::shared_ptr<EventQueue> queue, InstanceLock lock,
          std::unique_ptr<SessionBusProbe> session_bus);
  void release_view();

  // Held while the program runs: a second start finds this one through it.
  InstanceLock lock_;
  // Its thread may still wait on a bus that never answers: released with the program, not at
  // the end of its start.
  std::unique_ptr<SessionBusProbe> session_bus_;
  MainLoopState state_;
  std::shared_ptr<EventQueue> queue_;
  std::unique_ptr<ProgramLoop> loop_;
};
