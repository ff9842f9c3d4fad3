#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/gobject_ptr.h"
#include "common/one_shot_timer.h"
#include "engine/memory_bound.h"
#include "engine/render_path.h"
#include "events/event_queue.h"
#include "events/page_loader.h"
#include "page/language.h"
#include "rules/side_button.h"
#include "ui/ring_layer.h"

inline constexpr const char* USER_AGENT =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 "
    "Safari/605.1.15 TarvikKorvoApp/1.0";
inline constexpr const char* COOKIE_FILE_NAME = "cookies";
inline constexpr const char* PAGE_BRIDGE_HANDLER = "ipc";
inline constexpr const char* PAGE_BRIDGE_SCRIPT =
    "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: function(x) { "
    "window.webkit.messageHandlers['ipc'].postMessage(x) } }) })";
inline constexpr const char* VIEW_INIT_ERROR = "Failed to initialize the script";
// WebKit's feature that rounds the page's animation rate to the divisor of the screen's nearest 60.
inline constexpr std::string_view NEAR_60_FPS_FEATURE = "PreferPageRenderingUpdatesNear60FPS";

class GameView;

struct GameViewResult {
  std::unique_ptr<GameView> view;  // null on failure
  std::string error;
};

// Receives the body of every message a page posts through window.ipc.
using PageMessageHandler = std::function<void(std::string_view body)>;

// The one web view, with its web context and hooks, and the pop-ups its pages keep, over it in
// the same window. Main thread only.
class GameView final : public PageLoader {
 public:
  GameView(const GameView&) = delete;
  GameView& operator=(const GameView&) = delete;
  ~GameView();

  // Both only start a load. After a page closed the view they do nothing.
  void load_url(const std::string& url, Arrival arrival) override;
  void load_html(const std::string& html) override;

  WebKitWebView* web_view() const { return view_.get(); }
  // Where the view is, in the content box: what goes over the page (pop-ups, notices) goes here.
  GtkOverlay* stage() const { return GTK_OVERLAY(stage_); }
  // The pop-up's view, while it is there.
  WebKitWebView* popup_view(int id) const;
  // The built-in page's ring, where the program turns it.
  RingLayer* ring_layer() const { return ring_.get(); }

  // A page's own full screen (requestFullscreen), and leaving it as the Escape key does.
  bool page_fullscreen() const { return page_fullscreen_; }
  void leave_page_fullscreen() override;
  // Told once each page of the view is on the screen (the web engine has shown a whole picture
  // of it), the built-in page or a web page.
  void on_page_on_screen(std::function<void()> listener);
  // Told whenever a page of the view says anything to the program: its web process has begun it.
  void on_page_begun(std::function<void(bool web_page)> listener);
  // The next built-in page's ring turns on from `origin` (a frame time): it takes over a ring
  // already on the screen.
  void continue_ring_from(gint64 origin) {
    if (ring_) ring_->continue_from(origin);
  }

  // The addresses before the current page in the view's history, oldest first.
  std::vector<std::string> back_history() const override;
  // Goes back to entry `index` of back_history(), its page as the engine kept it.
  void go_back_to(std::size_t index) override;

  // A pop-up the handler keeps shows over the page and takes the keyboard; one it does not keep
  // is gone. The page under a pop-up sees no gamepad (it has not the focus).
  void show_popup(int id) override;
  void close_popup(int id) override;

  // Told after every committed load whether a web page (not the built-in page) now shows, and
  // false when a page closed the view.
  void on_page_shown(std::function<void(bool web_page)> listener) {
    page_shown_ = std::move(listener);
  }

  // Asked with the HTTP status of every main-frame response before the engine shows it; true
  // holds it back, and the load is then reported as failed with that status.
  using HoldBack = std::function<bool(unsigned status)>;
  void on_main_response(HoldBack hold_back) { hold_back_ = std::move(hold_back); }

 private:
  friend GameViewResult create_game_view(GtkBox*, const std::optional<std::string>&, Language,
                                         PageMessageHandler, AppEventPoster, RenderPath,
                                         std::optional<MemoryBound>);
  GameView(PageMessageHandler on_message, AppEventPoster poster)
      : on_message_(std::move(on_message)), poster_(std::move(poster)) {}

  // A new web view on the stage, on the shared context, content manager and policies, with
  // `settings` (null: its own) and every hook of the view connected.
  WebKitWebView* attach_new_view(WebKitSettings* settings);
  // A window a page of `opener` opened: a view of the same web process, out of sight until the
  // handler decides on it.
  WebKitWebView* open_popup(WebKitWebView* opener, const std::string& url);
  struct Popup {
    int id = 0;
    std::string url;  // what it was opened with
    GObjectPtr<WebKitWebView> view;
    bool asked = false;  // whether it keeps its opener has been asked
  };
  Popup* popup_of(WebKitWebView* view);
  // After its web process died in the page's full screen, the view is replaced before it loads.
  void replace_view_if_stuck();
  // Takes the view out of its box and keeps it, never destroyed (see the destructor).
  void retire_view();
  // The page's full screen ended without the engine saying so: the window leaves it too.
  void forget_page_fullscreen();

  static void on_destroy(GtkWidget*, gpointer self);
  static void on_close(WebKitWebView* view, gpointer self);
  static gboolean on_side_button(GtkWidget*, GdkEventButton* event, gpointer self);
  static GtkWidget* on_new_window_request(WebKitWebView* opener, WebKitNavigationAction* action,
                                          gpointer self);
  static void on_popup_ready(WebKitWebView* popup, gpointer self);
  static void on_popup_close(WebKitWebView* popup, gpointer self);
  static void on_popup_load_changed(WebKitWebView* popup, WebKitLoadEvent event, gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self);
  static void on_hole_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error,
                                 gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request,
                                  gpointer self);
  static void on_proxy_sign_in_cancelled(WebKitAuthenticationRequest* request, gpointer view);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer self);
  static gboolean on_enter_fullscreen(WebKitWebView*, gpointer self);
  static gboolean on_leave_fullscreen(WebKitWebView*, gpointer self);

  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_manager_;
  GObjectPtr<WebKitWebsitePolicies> policies_;
  GtkWidget* stage_ = nullptr;  // a GtkOverlay; GTK owns it (the window's)
  GObjectPtr<WebKitWebView> view_;
  std::unique_ptr<RingLayer> ring_;  // over view_
  // The pop-ups, oldest first, and the content manager they share (none of the page's scripts).
  std::vector<std::unique_ptr<Popup>> popups_;
  GObjectPtr<WebKitUserContentManager> popup_content_;
  int last_popup_id_ = 0;
  // Cancelled when the view goes: its questions to pages are not answered after that.
  GObjectPtr<GCancellable> gone_ = adopt(g_cancellable_new());
  // Views replaced after a crash in full screen, kept alive.
  std::vector<GObjectPtr<WebKitWebView>> retired_views_;
  bool replace_view_ = false;
  bool view_destroyed_ = false;  // or retired: there is no view in the window
  bool page_fullscreen_ = false;
  bool been_fullscreen_ = false;  // this view has been in the page's full screen
  // The main-frame response held back in the current load: its status and the wait it asked for.
  unsigned held_back_status_ = 0;
  std::optional<std::chrono::seconds> held_back_retry_after_;
  // How the navigations the engine was last asked about began (the newest last), by address;
  // and how the main-frame load at `address` began, by the newest of them.
  std::deque<std::pair<std::string, Arrival>> decided_;
  Arrival arrival_of_load(const std::string& address) const;
  bool load_failed_ = false;       // the current main-frame load failed
  bool showing_built_in_ = false;  // the page that committed last is the built-in page
  // A load of the built-in page was asked for and has not committed yet.
  bool built_in_pending_ = false;
  // A cancelled proxy's sign-in ends the network process: the main-frame load in flight is
  // stopped, the process ended and waited for, and that load asked for again in the new one.
  enum class NetworkRestart { None, Stopping, Ending };
  NetworkRestart network_restart_ = NetworkRestart::None;
  OneShotTimer restart_step_;
  void restart_network();
  void end_network();
  void wait_for_network_end(std::vector<pid_t> ended);
  void load_asked_again();
  unsigned sign_ins_ = 0;  // the proxy sign-ins the view has asked for
  // When the program last ended it, and whether a navigation went ahead since.
  std::optional<std::chrono::steady_clock::time_point> network_restarted_;
  bool navigated_since_restart_ = false;
  // The load to ask for again, and how it came about; any load the program asks for, or a page
  // that commits, forgets it.
  std::optional<std::string> ask_again_;
  Arrival ask_again_arrival_ = Arrival::ByThePage;
  void forget_ask_again();
  // Loads the program asked for that the engine has not yet decided to go ahead with, oldest
  // first, by the engine's spelling of their address, with how each came about. Each is asked
  // the navigation policy, in order, even one that never starts (a move to a fragment of the page
  // on screen, a load replaced in the same turn); a load it replaces is cancelled before that.
  std::deque<std::pair<std::string, Arrival>> own_loads_on_their_way_;
  void asked_for_load(Arrival arrival);
  PageMessageHandler on_message_;
  std::function<void(bool web_page)> page_shown_;
  std::function<void()> page_on_screen_;
  std::function<void(bool web_page)> page_begun_;
  void set_page_fullscreen(bool fullscreen);
  HoldBack hold_back_;
  AppEventPoster poster_;
  SideButtonState side_buttons_;
};

// Builds the web view into `content_box`, keeping website data and cache in `data_directory`
// (cookies in its text file "cookies"; without a directory, in memory for this run only), drawing
// on `render_path`, its web processes bounded by `memory_bound` (none: the engine's default), and
// shows the built-in page in its checking state.
GameViewResult create_game_view(GtkBox* content_box,
                                const std::optional<std::string>& data_directory, Language language,
                                PageMessageHandler page_message_handler, AppEventPoster poster,
                                RenderPath render_path = RenderPath::WebKitDefault,
                                std::optional<MemoryBound> memory_bound = std::nullopt);

// Whether the engine's context menu keeps an entry for this action in a web page: what a player
// needs in a text field or a selection, nothing that navigates, opens, saves or inspects.
bool keeps_menu_action(WebKitContextMenuAction action);

// The web engine's settings for `bound`; the caller frees them.
WebKitMemoryPressureSettings* memory_pressure_settings(const MemoryBound& bound);
