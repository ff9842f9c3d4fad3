#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "events/app_event.h"

// What the main loop's handler drives: the game view, its history and its pop-ups.
class PageLoader {
 public:
  // Starts a load of `url`; `arrival` says how it came about (the game's own load, a link).
  virtual void load_url(const std::string& url, Arrival arrival) = 0;
  virtual void load_html(const std::string& html) = 0;
  // The addresses before the current page in the view's history, oldest first; going back to
  // entry `index` of them shows its page as the engine kept it.
  virtual std::vector<std::string> back_history() const = 0;
  virtual void go_back_to(std::size_t index) = 0;
  // Pop-up `id` (AppEvent::WindowOpened) shows over the game, or is gone from the window.
  virtual void show_popup(int id) = 0;
  virtual void close_popup(int id) = 0;
  // The page leaves its own full screen, as Escape has it do.
  virtual void leave_page_fullscreen() = 0;

 protected:
  ~PageLoader() = default;
};
