/*
 * Lets a test wait for things that happen on the GTK main loop without leaving its own thread.
 * run_until is the core: it turns the default main context until a condition holds, and the waits
 * for scripts, pages, commands and the window manager are conditions handed to it. The local
 * server's handler runs from the main loop as well, so a request is answered only while something
 * turns it. use_private_home stands apart: it has to come before anything that asks GLib for the
 * user's directories.
 */
#include "gui_support.h"

#include <algorithm>

// Before the X11 headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <glib/gstdio.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "ui/game_view.h"

// The condition is asked before the first turn of the loop, so one that already holds returns true
// even with a zero timeout. Conditions may call run_until themselves: each call has its own timer
// and deadline.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timed_out = false;
  // The loop below blocks while nothing happens; this timer wakes it at the end, when the deadline
  // alone would not be looked at.
  const guint timer = g_timeout_add(
      static_cast<guint>(timeout.count()),
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  // What the condition last said: asked once more, it could have changed meanwhile (a condition
  // that evaluates a script runs the loop itself).
  bool met = false;
  while (!(met = done()) && !timed_out && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
  // A timer that has fired has removed itself, and removing its id again would make GLib complain.
  if (!timed_out) g_source_remove(timer);
  return met;
}

void run_for(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  // The extra 100 ms let the condition, not the timeout, end the wait on a busy loop. On an idle
  // one the timeout's timer may be the next thing to wake it, so run_for(50ms) can take about 150
  // ms.
  run_until([&] { return std::chrono::steady_clock::now() >= end; }, duration + 100ms);
}

std::string evaluate(WebKitWebView* view, const std::string& script) {
  struct Result {
    bool done = false;
    std::string text;
  } result;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        auto& out = *static_cast<Result*>(data);
        g_autoptr(GError) error = nullptr;
        g_autoptr(JSCValue) value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, &error);
        // A null value means the script threw or could not run. The page's own undefined and null
        // are real values here and become the texts "undefined" and "null".
        if (value == nullptr) {
          out.text = std::string("ERROR: ") + (error ? error->message : "unknown");
        } else {
          g_autofree gchar* text = jsc_value_to_string(value);
          out.text = text != nullptr ? text : "";
        }
        out.done = true;
      },
      &result);
  if (!run_until([&] { return result.done; }, 10s)) return "ERROR: timed out";
  return result.text;
}

bool wait_for_page(WebKitWebView* view, const std::string& uri, std::chrono::milliseconds timeout) {
  return run_until(
      [&] {
        const gchar* current = webkit_web_view_get_uri(view);
        if (!uri.empty() && (current == nullptr || uri != current)) return false;
        return !webkit_web_view_is_loading(view);
      },
      timeout);
}

// The result is -1 for a command that could not be started, was ended by a signal or ran past the
// timeout; exit status 3 comes back as 3.
int run_command(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  GPid pid = 0;
  if (!g_spawn_async(nullptr, args.data(), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                     nullptr, nullptr, &pid, nullptr)) {
    return -1;
  }
  int status = -1;
  bool exited = false;
  struct Watch {
    int* status;
    bool* exited;
  } watch{&status, &exited};
  g_child_watch_add(
      pid,
      [](GPid child, gint wait_status, gpointer data) {
        auto* w = static_cast<Watch*>(data);
        *w->status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
        *w->exited = true;
        g_spawn_close_pid(child);
      },
      &watch);
  if (!run_until([&] { return exited; }, timeout)) {
    kill(pid, SIGKILL);
    // Killing only ends the process; the loop has to turn again for the watch to reap it and write
    // to the locals it points at.
    run_until([&] { return exited; }, 2s);
    return -1;
  }
  return status;
}

LocalServer::LocalServer() {
  server_ = soup_server_new(nullptr, nullptr);
  // A null path makes this the handler for every path. It is handed this object's address, so the
  // object must stay where it is.
  soup_server_add_handler(server_, nullptr, handle, this, nullptr);
  g_autoptr(GError) error = nullptr;
  // Port 0 lets the kernel choose a free one; the number is read back from the server's URI below.
  if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    g_error("cannot listen on loopback: %s", error->message);
  }
  GSList* uris = soup_server_get_uris(server_);
  port_ = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

LocalServer::~LocalServer() {
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

void LocalServer::serve(const std::string& path, Response response) {
  responses_[path] = std::move(response);
}

std::string LocalServer::url(const std::string& path_and_query) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path_and_query;
}

std::vector<LocalServer::Request> LocalServer::requests_for(const std::string& path) const {
  std::vector<Request> matching;
  for (const auto& request : requests_) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

void LocalServer::handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                         gpointer self) {
  auto& server = *static_cast<LocalServer*>(self);
  Request request;
  request.path = path;
  GUri* uri = soup_server_message_get_uri(message);
  if (const char* query = g_uri_get_query(uri)) request.query = query;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) request.headers[name] = value;
  // Recorded before an answer is chosen, so requests for hanging and unknown paths are kept too.
  server.requests_.push_back(request);

  // Hanging is looked up first, so it wins over an answer given for the same path. A paused
  // message gets no reply until it is resumed, and nothing here resumes it.
  if (std::find(server.hanging_.begin(), server.hanging_.end(), request.path) !=
      server.hanging_.end()) {
    soup_server_message_pause(message);
    return;
  }
  const auto found = server.responses_.find(path);
  if (found == server.responses_.end()) {
    soup_server_message_set_status(message, 404, nullptr);
    return;
  }
  const Response& response = found->second;
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  for (const auto& [header, header_value] : response.headers) {
    soup_message_headers_append(headers, header.c_str(), header_value.c_str());
  }
  soup_server_message_set_status(message, response.status, nullptr);
  // The body is copied with its explicit length, so it may hold zero bytes and serve() may replace
  // it later.
  soup_server_message_set_response(message, response.content_type.c_str(), SOUP_MEMORY_COPY,
                                   response.body.data(), response.body.size());
}

int run_view_child(const std::string& url, const std::string& data_directory) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(window);
  bool done = false;
  GameViewResult created = create_game_view(
      GTK_BOX(box), data_directory, Language::English,
      [&](std::string_view body) { done = done || body == "done"; },
      AppEventPoster(std::make_shared<EventQueue>()));
  if (!created.view) return 2;
  created.view->load_url(url, Arrival::ByThePage);
  if (!run_until([&] { return done; }, 20s)) return 3;
  created.view.reset();  // as the main loop does when the window is closed
  std::exit(0);
}

std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  const pid_t self = getpid();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    g_autofree gchar* stat = nullptr;
    if (!g_file_get_contents((entry.path() / "stat").c_str(), &stat, nullptr, nullptr)) continue;
    // pid (comm) state ppid ...; the name is cut to 15 characters.
    const std::string text = stat;
    // The name may hold brackets itself, so the fields are read from after the last one. "4242
    // (WebKitWebProces) S 4100 ..." gives state S and parent 4100; a zombie (Z) has ended and only
    // waits to be reaped.
    const auto close = text.rfind(')');
    if (close == std::string::npos || text.find("(WebKitWebProces)") == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == self &&
        state != 'Z') {
      found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
  }
  return found;
}

namespace {

// A property of `window` as the X server has it now, or nothing (the window may be gone already).
std::optional<std::string> window_property(Display* display, Window window, const char* name,
                                           Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  GdkDisplay* gdk_display = gdk_x11_lookup_xdisplay(display);
  // A window that has gone makes the X server send an error, on which GDK would end the program;
  // inside the trap it only shows in the result of the pop.
  gdk_x11_display_error_trap_push(gdk_display);
  const int result = XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64,
                                        False, type, &actual, &format, &count, &left, &data);
  const bool failed = gdk_x11_display_error_trap_pop(gdk_display) != 0;
  std::optional<std::string> value;
  if (!failed && result == Success && data != nullptr && actual == type) {
    // Items of 32 bits come as longs.
    const std::size_t size = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    // A window id (format 32, one item) gives 8 bytes where long has 64 bits; the name "Openbox"
    // (format 8, seven items) gives 7.
    value.emplace(reinterpret_cast<char*>(data), count * size);
  }
  if (data != nullptr) XFree(data);
  return value;
}

// The window manager calls itself `name` on the window it names on the root window as its own:
// it manages windows now. Read from the X server each time: GDK keeps the name it saw until its
// main loop turns, an earlier window manager's too.
bool window_manager_is(Display* display, const char* name) {
  const auto check =
      window_property(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  if (!check || check->size() != sizeof(long)) return false;
  unsigned long window = 0;
  std::memcpy(&window, check->data(), sizeof window);
  return window_property(display, window, "_NET_WM_NAME",
                         XInternAtom(display, "UTF8_STRING", False)) == name;
}

}  // namespace

WindowManager::WindowManager() {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  // An earlier window manager's mark stays on the root window after it ends: without it gone
  // first, a window mapped before this one manages windows could be taken for ready.
  XDeleteProperty(display, DefaultRootWindow(display),
                  XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False));
  // openbox talks to the server over another connection, so the deletion has to be carried out
  // before it starts: a later one could remove the new mark.
  XSync(display, False);
  const gchar* argv[] = {"openbox", "--sm-disable", "--replace", nullptr};
  g_autoptr(GError) error = nullptr;
  if (!g_spawn_async(
          nullptr, const_cast<gchar**>(argv), nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                   G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
          nullptr, nullptr, &pid_, &error)) {
    ADD_FAILURE() << "openbox: " << error->message;
    return;
  }
  if (!run_until(
          [&] {
            if (window_manager_is(display, "Openbox")) return true;
            run_for(50ms);
            return false;
          },
          30s)) {
    ADD_FAILURE() << "openbox did not start";
  }
}

WindowManager::~WindowManager() {
  // No process was started; kill() with 0 would signal this process's whole group.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // The child was started with G_SPAWN_DO_NOT_REAP_CHILD, so it is collected here: up to 500 looks
  // 10 ms apart, without turning the main loop.
  for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) g_usleep(10000);
  kill(pid_, SIGKILL);  // in case it did not end within 5 s
  waitpid(pid_, &status, WNOHANG);
  g_spawn_close_pid(pid_);
}

std::string x_window_id(GtkWidget* window) {
  return std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(window)));
}

bool focus_window(GtkWidget* window) {
  const std::string id = x_window_id(window);
  return run_until(
      [&] {
        if (run_command({"xdotool", "windowfocus", "--sync", id}) == 0) return true;
        run_for(100ms);
        return false;
      },
      10s);
}

bool use_private_home() {
  g_autofree gchar* home = g_dir_make_tmp("tk-home-XXXXXX", nullptr);
  if (home == nullptr) return false;
  // GLib remembers the user's directories from the first time it is asked, so this must run before
  // GTK starts.
  g_setenv("HOME", home, TRUE);
  // Inherited XDG variables would win over HOME, so they are overwritten too. Only the home itself
  // is created here, not these directories below it.
  for (const auto& [variable, sub] :
       {std::pair{"XDG_DATA_HOME", "/.local/share"}, std::pair{"XDG_CACHE_HOME", "/.cache"},
        std::pair{"XDG_CONFIG_HOME", "/.config"}}) {
    g_setenv(variable, (std::string(home) + sub).c_str(), TRUE);
  }
  return true;
}

// Looks at direct children only, and at each label's own visible flag, not its parents'. With
// several matches the last one wins.
std::string shown_label_text(GtkWidget* container, const char* style_class) {
  std::string found;
  GList* children = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* child = children; child != nullptr; child = child->next) {
    GtkWidget* widget = GTK_WIDGET(child->data);
    if (GTK_IS_LABEL(widget) &&
        gtk_style_context_has_class(gtk_widget_get_style_context(widget), style_class) &&
        gtk_widget_get_visible(widget)) {
      found = gtk_label_get_text(GTK_LABEL(widget));
    }
  }
  g_list_free(children);
  return found;
}
