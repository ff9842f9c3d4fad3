#pragma once

// Helpers for tests that run a real GTK window and WebKit web view on the sandbox's display.

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "ui/game_view.h"

using namespace std::chrono_literals;

// Everything the web engine or GLib writes below HOME stays in a directory of this run (HOME and
// the XDG directories); false when none could be made: no test may run then (the real home must
// never be written).
bool use_private_home();

// Iterates the default main context until `done` holds or `timeout` passes; returns done().
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s);

// Keeps the main context running for `duration`.
void run_for(std::chrono::milliseconds duration);

// Evaluates `script` in the page and returns String(result), or "ERROR: ..." on an exception.
std::string evaluate(WebKitWebView* view, const std::string& script);

// Waits until the page's URI is `uri` (empty: any) and it has finished loading.
bool wait_for_page(WebKitWebView* view, const std::string& uri = "",
                   std::chrono::milliseconds timeout = 15s);

// Runs a command to completion while the main context keeps running; its exit status, or -1.
int run_command(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = 15s);

// One short life of a game view in this process, as the program would live it: a window with the
// view on `data_directory`, loading `url` until the page posts "done" through window.ipc; then the
// process ends at once. Used as a child process; returns its exit status.
int run_view_child(const std::string& url, const std::string& data_directory);

// The web engine's web processes this process started and that are alive now.
std::vector<pid_t> web_processes();

// The view as the handler drives it, everything forwarded; tests override what they look at.
struct ViewLoader : PageLoader {
  explicit ViewLoader(GameView& view) : target(view) {}
  virtual ~ViewLoader() = default;
  void load_url(const std::string& url, Arrival arrival) override { target.load_url(url, arrival); }
  void load_html(const std::string& html) override { target.load_html(html); }
  std::vector<std::string> back_history() const override { return target.back_history(); }
  void go_back_to(std::size_t index) override { target.go_back_to(index); }
  void show_popup(int id) override { target.show_popup(id); }
  void close_popup(int id) override { target.close_popup(id); }
  void leave_page_fullscreen() override { target.leave_page_fullscreen(); }
  GameView& target;
};

// openbox on the display, for as long as the object lives: full screen and close requests work as
// on a desktop.
class WindowManager {
 public:
  WindowManager();
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

 private:
  GPid pid_ = 0;
};

// The text of the shown label with `style_class` among `container`'s children; empty if none.
std::string shown_label_text(GtkWidget* container, const char* style_class);

// The X window id of a realized toplevel, as xdotool and xprop name it.
std::string x_window_id(GtkWidget* window);

// Gives the keyboard focus to the toplevel (XTEST keys then reach it). Retried for a while: a
// window manager that has just started takes the window over, and it cannot have the focus until
// it is shown again.
bool focus_window(GtkWidget* window);

// An HTTP server on 127.0.0.1 that serves fixed pages and records every request.
class LocalServer {
 public:
  struct Request {
    std::string path;
    std::string query;
    std::map<std::string, std::string> headers;
  };
  struct Response {
    Response(std::string body_text = "", std::string type = "text/html; charset=utf-8",
             std::map<std::string, std::string> extra_headers = {}, unsigned status_code = 200)
        : body(std::move(body_text)),
          content_type(std::move(type)),
          headers(std::move(extra_headers)),
          status(status_code) {}
    std::string body;
    std::string content_type;
    std::map<std::string, std::string> headers;
    unsigned status;
  };

  LocalServer();
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  void serve(const std::string& path, Response response);
  // Requests for `path` get no answer at all (a server that hangs), until the server goes.
  void hang(const std::string& path) { hanging_.push_back(path); }
  std::string url(const std::string& path_and_query) const;
  const std::vector<Request>& requests() const { return requests_; }
  // Requests seen for `path`.
  std::vector<Request> requests_for(const std::string& path) const;

 private:
  static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                     gpointer self);
  SoupServer* server_ = nullptr;
  unsigned port_ = 0;
  std::map<std::string, Response> responses_;
  std::vector<std::string> hanging_;
  std::vector<Request> requests_;
};
