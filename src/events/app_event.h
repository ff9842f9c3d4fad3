#pragma once

#include <chrono>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

// How the view's web process ended, as the web engine reports it.
enum class WebProcessExit { Crashed, ExceededMemoryLimit, TerminatedByApi };

// What other parts of the program tell the main loop.
struct AppEvent {
  // The game host answered: show the game.
  struct Online {
    bool operator==(const Online&) const = default;
  };
  // The game host did not answer: show the offline page.
  struct Offline {
    bool operator==(const Offline&) const = default;
  };
  // A page asked to open this address (UTF-8) in a new window.
  struct OpenUrl {
    std::string url;
    bool operator==(const OpenUrl&) const = default;
  };
  // The view's web process ended; what it showed is gone. `time` is on the monotonic clock.
  struct WebProcessEnded {
    WebProcessExit reason = WebProcessExit::Crashed;
    std::chrono::steady_clock::time_point time;
    bool operator==(const WebProcessEnded&) const = default;
  };

  using Value = std::variant<Online, Offline, OpenUrl, WebProcessEnded>;
  Value value;

  template <typename T>
  requires std::is_constructible_v<Value, T&&> AppEvent(T&& event)
      : value(std::forward<T>(event)) {}  // NOLINT: implicit on purpose

  bool operator==(const AppEvent&) const = default;
};

// What the main loop's queue holds and its handler receives.
struct LoopEvent {
  // A notification of the window system that needs no action (the loop's start, for one).
  struct Other {};
  // The user asked to close the main window.
  struct CloseRequested {};
  // The built-in page's "Reload" button, after repeated crashes.
  struct ReloadRequested {};
  struct App {
    AppEvent event;
  };

  using Value = std::variant<Other, CloseRequested, ReloadRequested, App>;
  Value value;

  template <typename T>
  requires std::is_constructible_v<Value, T&&> LoopEvent(T&& event)
      : value(std::forward<T>(event)) {}  // NOLINT: implicit on purpose
};

// The handler's instruction to the loop after each event.
enum class LoopControl { Wait, Exit };
