#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/gobject_ptr.h"
#include "events/event_queue.h"
#include "events/page_loader.h"
#include "page/language.h"
#include "view/render_path.h"
#include "view/side_button.h"

inline constexpr const char* USER_AGENT =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 "
    "Safari/605.1.15 TarvikKorvoApp/1.0";
inline constexpr const char* COOKIE_FILE_NAME = "cookies";
inline constexpr const char* PAGE_BRIDGE_HANDLER = "ipc";
inline constexpr const char* PAGE_BRIDGE_SCRIPT =
    "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: function(x) { "
    "window.webkit.messageHandlers['ipc'].postMessage(x) } }) })";
inline constexpr const char* VIEW_INIT_ERROR = "Failed to initialize the script";

class GameView;

struct GameViewResult {
  std::unique_ptr<GameView> view;  // null on failure
  std::string error;
};

// Receives the body of every message a page posts through window.ipc.
using PageMessageHandler = std::function<void(std::string_view body)>;

// The one web view, with its web context and hooks. Main thread only.
class GameView final : public PageLoader {
 public:
  GameView(const GameView&) = delete;
  GameView& operator=(const GameView&) = delete;
  ~GameView();

  // Both only start a load. After a page closed the view they do nothing.
  void load_url(const std::string& url) override;
  void load_html(const std::string& html) override;

  WebKitWebView* web_view() const { return view_.get(); }

  // A page's own full screen (requestFullscreen), and leaving it as the Escape key does.
  bool page_fullscreen() const { return page_fullscreen_; }
  void leave_page_fullscreen();

  // Told after every committed load whether a web page (not the built-in page) now shows.
  void on_page_shown(std::function<void(bool web_page)> listener) {
    page_shown_ = std::move(listener);
  }

 private:
  friend GameViewResult create_game_view(GtkBox*, const std::string&, Language, PageMessageHandler,
                                         AppEventPoster, RenderPath);
  GameView(PageMessageHandler on_message, AppEventPoster poster)
      : on_message_(std::move(on_message)), poster_(std::move(poster)) {}

  // A new web view in `content_box`, on the shared context, content manager and policies, with
  // `settings` (null: its own) and every hook of the view connected.
  WebKitWebView* attach_new_view(GtkBox* content_box, WebKitSettings* settings);
  // After its web process died in the page's full screen, the view is replaced before it loads.
  void replace_view_if_stuck();

  static void on_destroy(GtkWidget*, gpointer self);
  static void on_close(WebKitWebView* view, gpointer self);
  static gboolean on_side_button(GtkWidget*, GdkEventButton* event, gpointer self);
  static GtkWidget* on_new_window_request(WebKitWebView*, WebKitNavigationAction* action,
                                          gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error,
                                 gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_enter_fullscreen(WebKitWebView*, gpointer self);
  static gboolean on_leave_fullscreen(WebKitWebView*, gpointer self);

  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_manager_;
  GObjectPtr<WebKitWebsitePolicies> policies_;
  GObjectPtr<WebKitWebView> view_;
  // Views replaced after a crash in full screen, kept alive.
  std::vector<GObjectPtr<WebKitWebView>> retired_views_;
  bool replace_view_ = false;
  bool view_destroyed_ = false;
  bool page_fullscreen_ = false;
  // A load of the built-in page was asked for and has not committed yet.
  bool built_in_pending_ = false;
  PageMessageHandler on_message_;
  std::function<void(bool web_page)> page_shown_;
  AppEventPoster poster_;
  SideButtonState side_buttons_;
};

// Builds the web view into `content_box`, keeping website data and cache in `data_directory`
// (cookies in its text file "cookies"), drawing on `render_path`, and shows the built-in page in
// its checking state.
GameViewResult create_game_view(GtkBox* content_box, const std::string& data_directory,
                                Language language, PageMessageHandler page_message_handler,
                                AppEventPoster poster,
                                RenderPath render_path = RenderPath::WebKitDefault);
