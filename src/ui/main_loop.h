#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "events/event_queue.h"
#include "rules/event_handler.h"
#include "ui/application.h"
#include "ui/first_look.h"
#include "ui/game_view.h"
#include "ui/gamepads.h"
#include "ui/idle_inhibitor.h"
#include "ui/site_bar.h"

// What the main loop's handler owns, on the main thread only. Declared in release order: the
// web view goes first, then the window.
struct MainLoopState {
  GObjectPtr<GtkApplication> application;
  MainWindow main_window;
  std::unique_ptr<GameView> game_view;
  // Told by the view what it shows and by the pads when they are used; released (the inhibition
  // with it) after the view and the pads.
  std::unique_ptr<IdleInhibitor> idle_inhibitor;
  std::unique_ptr<GamepadWatch> gamepads;
  // The bar over another site's page; its button goes back to the game.
  std::unique_ptr<SiteBarWidget> site_bar;
  // The page's look until the web engine shows a page.
  std::unique_ptr<FirstLook> first_look;
  HandlerState handler;
  // Starts the connectivity checker again, when a page failed to load after it had ended; the
  // reason when no thread could be made.
  std::function<std::optional<std::string>(FirstCheck)> restart_checker;
  // Asks the connectivity checker for its next check now.
  std::function<void()> check_now;
};

// The view holds back every main-frame answer that says the page is not served now (the handler
// decides what its failure means).
void hold_back_what_is_not_served(GameView& view);

// The bar's button tells the handler that the player wants the game back.
void wire_site_bar(SiteBarWidget& bar, EventQueue& queue);

// The program's main loop over `state`: the view holds back what is not served and the bar's
// button asks for the game; after each turn of the handler the bar shows what it decided, then
// one GTK iteration runs. Takes the default main context for as long as it lives. Main thread.
class ProgramLoop {
 public:
  ProgramLoop(MainLoopState& state, std::shared_ptr<EventQueue> queue);
  // Later posts fail; what is still queued is never handled.
  ~ProgramLoop();
  ProgramLoop(const ProgramLoop&) = delete;
  ProgramLoop& operator=(const ProgramLoop&) = delete;
  // One turn and the iteration after it (waiting for one when nothing was queued); false once the
  // handler has asked to exit.
  bool turn();

 private:
  struct Services;
  MainLoopState& state_;
  std::shared_ptr<EventQueue> queue_;
  std::unique_ptr<Services> services_;
  EventLoop events_;
};
