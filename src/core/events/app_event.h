#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

// How the view's web process ended, as the web engine reports it.
enum class WebProcessExit { Crashed, ExceededMemoryLimit, TerminatedByApi };

// An http(s) address: a web page, not the built-in page (about:blank) or a local file.
inline bool is_web_address(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://");
}

// How a main-frame page came to be on the view: what decides whether it counts as the game.
enum class Arrival {
  GameLoad,   // the program's own load of the game (its start address and where it redirects)
  ByThePage,  // the page went there itself: a script, a form, a redirect, a "Play" button
  ByALink,    // the player followed a link (an anchor, a target=_blank link)
  Revisit,    // back, forward or reload: a page the player had already been on
};

// Why a main-frame load ended without its page.
enum class LoadError {
  Failed,       // the network, the server (an error status included) or TLS
  Cancelled,    // stopped, or replaced by another load
  Interrupted,  // handed over to something else, such as a download
};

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
  // A page asked to open this address (UTF-8) in a new window, by a link the player followed or
  // by script.
  struct OpenUrl {
    std::string url;
    Arrival arrival = Arrival::ByThePage;
    bool operator==(const OpenUrl&) const = default;
  };
  // A page opened a window of its own (window.open), now in the view as pop-up `id`, on its way
  // to `url`; `opener`: it keeps its opener (a sign-in pop-up talks back to the page), otherwise
  // nothing ties it to the page that opened it.
  struct WindowOpened {
    int id = 0;
    std::string url;
    bool opener = false;
    bool operator==(const WindowOpened&) const = default;
  };
  // A load of pop-up `id` committed: it shows `uri` now (`secure`: over a valid HTTPS connection).
  struct PopupCommitted {
    int id = 0;
    std::string uri;
    bool secure = false;
    bool operator==(const PopupCommitted&) const = default;
  };
  // Pop-up `id` asked to be closed (window.close(), by itself or by its opener).
  struct PopupClosed {
    int id = 0;
    bool operator==(const PopupClosed&) const = default;
  };
  // The page on the view entered or left its own full screen.
  struct PageFullscreen {
    bool fullscreen = false;
    bool operator==(const PageFullscreen&) const = default;
  };
  // The view's web process ended; what it showed is gone. `time` is on the monotonic clock.
  struct WebProcessEnded {
    WebProcessExit reason = WebProcessExit::Crashed;
    std::chrono::steady_clock::time_point time;
    bool operator==(const WebProcessEnded&) const = default;
  };

  // A main-frame load failed. `committed`: the page had begun to arrive (the failure came later).
  struct LoadFailed {
    std::string uri;
    std::string message;  // the web engine's words, or the server's status
    LoadError error = LoadError::Failed;
    bool committed = false;
    // The server's answer was held back instead of shown: its HTTP status, and the wait it asked
    // for (Retry-After), if any.
    unsigned server_status = 0;
    std::optional<std::chrono::seconds> retry_after{};
    // Cancelled only: another load took its place (nothing took it when the load was stopped).
    bool replaced = false;
    // How the navigation that failed began.
    Arrival arrival = Arrival::ByThePage;

    bool web() const { return is_web_address(uri); }
    bool operator==(const LoadFailed&) const = default;
  };

  // A main-frame load committed: from now on the view shows this page. `built_in`: the program's
  // own page (loaded with load_html); otherwise a web page at `uri`.
  struct PageCommitted {
    std::string uri;
    bool built_in = false;
    // Served over HTTPS with a certificate the engine accepted without error.
    bool secure = false;
    // How the navigation began (a web page only).
    Arrival arrival = Arrival::ByThePage;
    bool operator==(const PageCommitted&) const = default;
  };

  // A main-frame load that committed has finished without failing: the page arrived whole.
  struct PageLoaded {
    bool built_in = false;
    bool operator==(const PageLoaded&) const = default;
  };

  using Value = std::variant<Online, Offline, OpenUrl, WebProcessEnded, LoadFailed, PageCommitted,
                             PageLoaded, WindowOpened, PopupCommitted, PopupClosed, PageFullscreen>;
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
  // Timers the handler set itself: the checker could not be started again and is tried once
  // more; the crashed page is shown again after its own web process died.
  struct CheckerRestartDue {};
  struct CrashedPageDue {};
  // A gamepad's south button (A on most pads) or Start, pressed at `time` (on the monotonic clock)
  // while the window was active.
  struct PadConfirm {
    std::chrono::steady_clock::time_point time{};
  };
  // The offline page's "Try again" (or a page's "retry" message).
  struct TryAgain {};
  // The load of the game that waited for its time (after the server turned it away, or for the
  // built-in page to show first) is due.
  struct GameLoadDue {};
  // The window's way back to the game (the bar's button): the pop-up on top closes, or the view
  // goes back to the game.
  struct BackToGame {};
  // A gamepad's Back (Select) button, pressed while the window was active.
  struct PadBack {};
  // The notice naming the site in its own full screen has been up long enough.
  struct FullscreenNoticeDue {};
  // The view has put a whole picture of a page on the screen: the built-in page, or a web page.
  struct PageOnScreen {};
  struct App {
    AppEvent event;
  };

  using Value = std::variant<Other, CloseRequested, ReloadRequested, CheckerRestartDue,
                             CrashedPageDue, PadConfirm, TryAgain, GameLoadDue, BackToGame, PadBack,
                             FullscreenNoticeDue, PageOnScreen, App>;
  Value value;

  template <typename T>
  requires std::is_constructible_v<Value, T&&> LoopEvent(T&& event)
      : value(std::forward<T>(event)) {}  // NOLINT: implicit on purpose
};

// The handler's instruction to the loop after each event.
enum class LoopControl { Wait, Exit };
