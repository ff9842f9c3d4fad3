#include "ui/game_view.h"

#include <libsoup/soup.h>

#include <algorithm>

#include <signal.h>
#include <unistd.h>

#include "config.h"
#include "engine/engine_processes.h"
#include "page/offline_page.h"
#include "rules/retry_after.h"

namespace {

// The program's own scripts run in a world of their own: the page's scripts can neither see nor
// replace what they use.
constexpr const char* PROGRAM_WORLD = "tarvik-korvo";
// The game view a web view belongs to, on the web view (none once the game view is gone).
constexpr const char* GAME_VIEW_KEY = "tarvik-korvo-game-view";
// Which of the view's proxy sign-ins a request is, counted from 1, on the request.
constexpr const char* SIGN_IN_KEY = "tarvik-korvo-sign-in";
// Ending the network process for a cancelled sign-in: the load in flight is stopped first (one
// the process took down with it would fail inside the engine), within this time; the process is
// then waited for at this pace, within that time, before the load is asked for again.
constexpr std::chrono::seconds STOP_WITHIN{1};
constexpr std::chrono::milliseconds END_PACE{20};
constexpr std::chrono::seconds END_WITHIN{2};
// Between the steps, for the web process to catch up (with the stop; with the process's end).
constexpr std::chrono::milliseconds SETTLE{100};
// After that, the ended process's own sign-ins and loads may still be on their way for a moment:
// a sign-in cancelled within it, with no navigation since, went with that process, and a load
// that fails within it is asked for again.
constexpr std::chrono::seconds GONE_WITH_IT_WITHIN{1};

std::vector<pid_t> end_network_processes() {
  std::vector<pid_t> ended = child_processes_named(getpid(), "WebKitNetworkProcess");
  for (const pid_t network : ended) {
    g_debug("a proxy's sign-in was cancelled: the network process starts again");
    (void)kill(network, SIGTERM);
  }
  return ended;
}

// Alt+Left / Alt+Right go back / forward, as in every browser, unless the page cancels the key.
// WebKit reports every arrow key as handled (it tries to scroll), so whether the page cancelled it
// can only be seen in the page: the first listener of all looks once the event has been through
// every other one. The built-in page (about:blank, not a web page) moves nowhere: its history is
// the game's, and stepping there would put a page on screen behind the main loop's back. A frame
// that may not look at its top document is in a web page: the built-in page has no frames.
constexpr const char* HISTORY_KEYS_SCRIPT =
    "addEventListener('keydown', function(e) {"
    " if (!e.altKey || e.ctrlKey || e.shiftKey || e.metaKey) return;"
    " var step = e.key == 'ArrowLeft' ? -1 : e.key == 'ArrowRight' ? 1 : 0;"
    " var web = true; try { web = /^https?:$/.test(top.location.protocol); } catch (x) {}"
    " if (step && web) setTimeout(function() { if (!e.defaultPrevented) history.go(step); }, 0);"
    "}, true)";

// In a page's own full screen the web engine takes f and F for itself (it leaves full screen, as
// with Escape), so they reach the view under their Unicode keysyms instead, which it leaves to the
// page: the same key, code and character, but keyCode 0 on keydown. That is put back here, in
// the page's own world where its listeners read it, before any listener of the page runs.
constexpr const char* FULLSCREEN_KEYS_SCRIPT =
    "(function() { var define = Object.defineProperty;"
    " addEventListener('keydown', function(e) {"
    "  if (e.keyCode === 0 && (e.key === 'f' || e.key === 'F')) {"
    "   define(e, 'keyCode', {value: 70}); define(e, 'which', {value: 70}); }"
    " }, true); })()";
constexpr guint UNICODE_KEYSYM = 0x01000000;

// Caps what WebGL contexts report as MAX_TEXTURE_IMAGE_UNITS (0x8872) at the number that
// follows; the engines read it once, when they build their shaders.
constexpr const char* TEXTURE_UNITS_SCRIPT =
    "(function(units) {"
    " [self.WebGLRenderingContext, self.WebGL2RenderingContext].forEach(function(type) {"
    "  if (!type) return; var get = type.prototype.getParameter;"
    "  Object.defineProperty(type.prototype, 'getParameter', {configurable: true, writable: true,"
    "   value: {getParameter(name) { var value = get.call(this, name);"
    "    return name === 0x8872 && typeof value === 'number' ? Math.min(value, units) : value;"
    "   }}.getParameter});"
    " });"
    "})";

// A page under a pop-up has not the focus, and, as in browsers, sees no gamepad then: pads are the
// pop-up's (the engine hands them to every page of its web process, and a pop-up shares the
// game's). In the page's own world, where it reads them, before any of its scripts runs.
constexpr const char* FOCUSED_PADS_SCRIPT =
    "(function() { var get = Navigator.prototype.getGamepads; if (!get) return;"
    " Navigator.prototype.getGamepads = function getGamepads() {"
    "  var pads = get.call(this);"
    "  return document.hasFocus() ? pads : Array.prototype.map.call(pads, function() {"
    "   return null; });"
    " }; })()";

// Whether a window a page opened keeps its opener (a window opened "noopener" has none).
constexpr const char* OPENER_SCRIPT = "window.opener !== null";

// #05030A, the built-in page's own background, so no white flashes between pages.
constexpr GdkRGBA VIEW_BACKGROUND = {5 / 255.0, 3 / 255.0, 10 / 255.0, 1.0};

// How a navigation the engine asks about began.
Arrival arrival_of(WebKitNavigationAction* action) {
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      // A link a script clicked is the page's own doing.
      return webkit_navigation_action_is_user_gesture(action) ? Arrival::ByALink
                                                              : Arrival::ByThePage;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      return Arrival::Revisit;
    default:
      return Arrival::ByThePage;
  }
}

// Served over HTTPS with a certificate the engine accepted without error.
bool secure_page(WebKitWebView* view, const std::string& address) {
  GTlsCertificateFlags errors = G_TLS_CERTIFICATE_NO_FLAGS;
  return address.starts_with("https://") && webkit_web_view_get_tls_info(view, nullptr, &errors) &&
         errors == 0;
}

// What the engine's context menu keeps in a web page: what a text field or a selection needs.
// True when nothing is left, so that no menu shows.
bool trim_context_menu(WebKitContextMenu* menu) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* item = items; item != nullptr; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    if (!keeps_menu_action(webkit_context_menu_item_get_stock_action(entry))) {
      webkit_context_menu_remove(menu, entry);
    }
  }
  g_list_free(items);
  // No separator at either end or twice in a row.
  bool last_was_separator = true;
  items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* item = items; item != nullptr; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    const bool separator = webkit_context_menu_item_is_separator(entry) != FALSE;
    if (separator && last_was_separator) {
      webkit_context_menu_remove(menu, entry);
    } else {
      last_was_separator = separator;
    }
  }
  g_list_free(items);
  if (GList* last = g_list_last(webkit_context_menu_get_items(menu));
      last != nullptr &&
      webkit_context_menu_item_is_separator(static_cast<WebKitContextMenuItem*>(last->data))) {
    webkit_context_menu_remove(menu, static_cast<WebKitContextMenuItem*>(last->data));
  }
  return webkit_context_menu_get_n_items(menu) == 0;
}

gboolean cancel_download(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

// The web engine's feature of this name, or null when this engine has none.
WebKitFeature* feature_named(std::string_view identifier) {
  static WebKitFeatureList* const all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    if (identifier == webkit_feature_get_identifier(feature)) return feature;
  }
  return nullptr;
}

}  // namespace

GameView::~GameView() {
  g_cancellable_cancel(gone_.get());
  if (view_) g_object_set_data(G_OBJECT(view_.get()), GAME_VIEW_KEY, nullptr);
  for (auto& retired : retired_views_)
    g_object_set_data(G_OBJECT(retired.get()), GAME_VIEW_KEY, nullptr);
  for (auto& popup : popups_) {
    g_signal_handlers_disconnect_by_data(popup->view.get(), this);
    gtk_widget_destroy(GTK_WIDGET(popup->view.get()));
  }
  popups_.clear();
  ring_.reset();
  // Never destroyed: WebKit 2.50 crashes a while after a view that has been in full screen goes.
  for (auto& retired : retired_views_) (void)retired.release();
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    if (!view_destroyed_) gtk_widget_destroy(GTK_WIDGET(view_.get()));
  }
  if (content_manager_) g_signal_handlers_disconnect_by_data(content_manager_.get(), this);
}

void GameView::load_url(const std::string& url, Arrival arrival) {
  forget_ask_again();
  replace_view_if_stuck();
  if (view_destroyed_) return;
  // A built-in page asked for just before may still commit first (the engine had it on its way):
  // it is still the handler's own, until a page commits.
  webkit_web_view_load_uri(view_.get(), url.c_str());
  asked_for_load(arrival);
}

void GameView::load_html(const std::string& html) {
  forget_ask_again();
  replace_view_if_stuck();
  if (view_destroyed_) return;
  built_in_pending_ = true;
  webkit_web_view_load_html(view_.get(), html.c_str(), nullptr);
  asked_for_load(Arrival::ByThePage);
}

void GameView::forget_ask_again() {
  ask_again_.reset();
}

void GameView::restart_network() {
  // When this turn is over (the engine may be cancelling the sign-in from inside a load's start).
  network_restart_ = NetworkRestart::Stopping;
  restart_step_.arm(std::chrono::milliseconds(0), [this] {
    if (view_destroyed_ || !webkit_web_view_is_loading(view_.get())) {
      end_network();
      return;
    }
    restart_step_.arm(STOP_WITHIN, [this] { end_network(); });
    webkit_web_view_stop_loading(view_.get());
  });
}

void GameView::end_network() {
  network_restart_ = NetworkRestart::Ending;
  network_restarted_ = std::chrono::steady_clock::now();
  navigated_since_restart_ = false;
  wait_for_network_end(end_network_processes());
}

void GameView::wait_for_network_end(std::vector<pid_t> ended) {
  const std::vector<pid_t> live = child_processes_named(getpid(), "WebKitNetworkProcess");
  const bool going = std::any_of(ended.begin(), ended.end(), [&](pid_t pid) {
    return std::find(live.begin(), live.end(), pid) != live.end();
  });
  if (going && std::chrono::steady_clock::now() - *network_restarted_ < END_WITHIN) {
    restart_step_.arm(END_PACE, [this, ended] { wait_for_network_end(ended); });
    return;
  }
  network_restart_ = NetworkRestart::None;
  // A moment more: the engine sees the process end a little after the system does.
  restart_step_.arm(SETTLE, [this] { load_asked_again(); });
}

void GameView::load_asked_again() {
  if (!ask_again_ || view_destroyed_) return;
  g_debug("asks for %s again, in a new network session", ask_again_->c_str());
  webkit_web_view_load_uri(view_.get(), ask_again_->c_str());
  asked_for_load(ask_again_arrival_);
}

void GameView::asked_for_load(Arrival arrival) {
  // The engine's own spelling of the address just asked for.
  const gchar* uri = webkit_web_view_get_uri(view_.get());
  own_loads_on_their_way_.emplace_back(uri != nullptr ? uri : "", arrival);
}

Arrival GameView::arrival_of_load(const std::string& address) const {
  const auto found = std::find_if(decided_.rbegin(), decided_.rend(), [&](const auto& navigation) {
    return navigation.first == address;
  });
  return found != decided_.rend() ? found->second : Arrival::ByThePage;
}

void GameView::on_page_on_screen(std::function<void()> listener) {
  page_on_screen_ = std::move(listener);
  if (ring_) ring_->on_page_on_screen(page_on_screen_);
}

void GameView::on_page_begun(std::function<void(bool web_page)> listener) {
  page_begun_ = std::move(listener);
  if (ring_) ring_->on_page_begun(page_begun_);
}

void GameView::leave_page_fullscreen() {
  if (view_destroyed_ || !page_fullscreen_) return;
  // In a world of its own, where the page's scripts cannot have replaced exitFullscreen.
  webkit_web_view_evaluate_javascript(view_.get(), "document.exitFullscreen()", -1, PROGRAM_WORLD,
                                      nullptr, nullptr, nullptr, nullptr);
}

void GameView::on_destroy(GtkWidget*, gpointer self) {
  static_cast<GameView*>(self)->view_destroyed_ = true;
}

void GameView::on_close(WebKitWebView* view, gpointer self) {
  auto& game_view = *static_cast<GameView*>(self);
  // A game's Quit button in its own full screen: the engine forgets to leave it, and the window
  // would stay full screen around nothing, with F11 asking a page that is gone to leave.
  if (game_view.page_fullscreen_) game_view.forget_page_fullscreen();
  if (game_view.page_shown_) game_view.page_shown_(false);
  if (game_view.been_fullscreen_) {
    game_view.retire_view();
  } else {
    gtk_widget_destroy(GTK_WIDGET(view));
  }
}

gboolean GameView::on_side_button(GtkWidget* widget, GdkEventButton* event, gpointer self) {
  auto& game_view = *static_cast<GameView*>(self);
  using Kind = PointerButtonEvent::Kind;
  // The window system reports Super as one of its own modifiers (Mod4 on X11); GDK names it.
  auto state = static_cast<GdkModifierType>(event->state);
  gdk_keymap_add_virtual_modifiers(gdk_keymap_get_for_display(gtk_widget_get_display(widget)),
                                   &state);
  const PointerButtonEvent pointer{
      .kind = event->type == GDK_BUTTON_RELEASE ? Kind::Release
              : event->type == GDK_BUTTON_PRESS ? Kind::Press
                                                : Kind::RepeatedPress,
      .button = event->button,
      .time = event->time,
      .x = event->x,
      .y = event->y,
      .button1_held = (state & GDK_BUTTON1_MASK) != 0,
      .button2_held = (state & GDK_BUTTON2_MASK) != 0,
      .button3_held = (state & GDK_BUTTON3_MASK) != 0,
      .ctrl = (state & GDK_CONTROL_MASK) != 0,
      .alt = (state & GDK_MOD1_MASK) != 0,
      .shift = (state & GDK_SHIFT_MASK) != 0,
      .super = (state & GDK_SUPER_MASK) != 0,
  };
  ClickSettings clicks;
  g_object_get(gtk_widget_get_settings(widget), "gtk-double-click-time", &clicks.time_ms,
               "gtk-double-click-distance", &clicks.distance, nullptr);
  WebKitWebView* view = game_view.view_.get();
  const SideButtonDecision decision = decide_side_button(
      game_view.side_buttons_, pointer, webkit_web_view_get_zoom_level(view),
      webkit_settings_get_zoom_text_only(webkit_web_view_get_settings(view)), clicks);
  if (!decision.ours) return FALSE;
  if (decision.event) {
    const std::string script = side_button_script(*decision.event);
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
  return TRUE;  // WebKit must not act on the side button itself
}

GtkWidget* GameView::on_new_window_request(WebKitWebView* opener, WebKitNavigationAction* action,
                                           gpointer self) {
  auto& game_view = *static_cast<GameView*>(self);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri == nullptr) return nullptr;
  // A link with a target keeps no opener (the engine's rule for target=_blank): it loads in
  // place, if the main loop lets it; so does anything that is no web page (mailto:). A window a
  // script opens may be a sign-in that talks back to its page (an empty one too, which the
  // script then sends on): it is made, out of sight, and the main loop decides once it is known
  // whether it keeps its opener. Never a second window.
  const std::string address = uri;
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      !(is_web_address(address) || address == "about:blank")) {
    (void)game_view.poster_.post(AppEvent::OpenUrl{uri, arrival_of(action)});
    return nullptr;
  }
  return GTK_WIDGET(game_view.open_popup(opener, uri));
}

WebKitWebView* GameView::open_popup(WebKitWebView* opener, const std::string& url) {
  auto popup = std::make_unique<Popup>();
  popup->id = ++last_popup_id_;
  popup->url = url;
  // The opener's web process (the engine requires it), settings and policies.
  popup->view = adopt(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener,
                                                   "settings", webkit_web_view_get_settings(opener),
                                                   "user-content-manager", popup_content_.get(),
                                                   "website-policies", policies_.get(), nullptr)));
  WebKitWebView* view = popup->view.get();
  webkit_web_view_set_background_color(view, &VIEW_BACKGROUND);
  g_signal_connect(view, "ready-to-show", G_CALLBACK(GameView::on_popup_ready), this);
  g_signal_connect(view, "close", G_CALLBACK(GameView::on_popup_close), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(GameView::on_popup_load_changed), this);
  g_signal_connect(view, "create", G_CALLBACK(GameView::on_new_window_request), this);
  // A pop-up has no full screen of its own: the window's belongs to the game.
  g_signal_connect(view, "enter-fullscreen",
                   G_CALLBACK(+[](WebKitWebView*, gpointer) { return TRUE; }), nullptr);
  g_signal_connect(
      view, "context-menu",
      G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                     gpointer) { return trim_context_menu(menu) ? TRUE : FALSE; }),
      nullptr);
  gtk_widget_set_no_show_all(GTK_WIDGET(view), TRUE);  // until the main loop keeps it
  gtk_overlay_add_overlay(GTK_OVERLAY(stage_), GTK_WIDGET(view));
  g_debug("pop-up %d opened for %s", popup->id, url.c_str());
  popups_.push_back(std::move(popup));
  return view;
}

GameView::Popup* GameView::popup_of(WebKitWebView* view) {
  for (auto& popup : popups_) {
    if (popup->view.get() == view) return popup.get();
  }
  return nullptr;
}

WebKitWebView* GameView::popup_view(int id) const {
  for (const auto& popup : popups_) {
    if (popup->id == id) return popup->view.get();
  }
  return nullptr;
}

void GameView::on_popup_ready(WebKitWebView* view, gpointer self) {
  auto& game_view = *static_cast<GameView*>(self);
  Popup* popup = game_view.popup_of(view);
  if (popup == nullptr || popup->asked) return;
  popup->asked = true;
  // The answer comes from the pop-up's own page (its opener is its browsing context's).
  struct Asked {
    GameView* game_view;
    int id;
  };
  webkit_web_view_evaluate_javascript(
      view, OPENER_SCRIPT, -1, PROGRAM_WORLD, nullptr, game_view.gone_.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
        g_autoptr(GError) error = nullptr;
        g_autoptr(JSCValue) value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the view is gone
        GameView& owner = *asked->game_view;
        Popup* answered = owner.popup_of(WEBKIT_WEB_VIEW(source));
        if (answered == nullptr || answered->id != asked->id) return;  // gone meanwhile
        // A pop-up that cannot be asked is taken for one that talks back: a sign-in must not
        // lose its page.
        const bool opener = value == nullptr || jsc_value_to_boolean(value);
        (void)owner.poster_.post(AppEvent::WindowOpened{answered->id, answered->url, opener});
      },
      new Asked{&game_view, popup->id});
}

void GameView::on_popup_close(WebKitWebView* view, gpointer self) {
  auto& game_view = *static_cast<GameView*>(self);
  if (Popup* popup = game_view.popup_of(view)) {
    (void)game_view.poster_.post(AppEvent::PopupClosed{popup->id});
  }
}

void GameView::on_popup_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto& game_view = *static_cast<GameView*>(self);
  Popup* popup = game_view.popup_of(view);
  if (popup == nullptr || event != WEBKIT_LOAD_COMMITTED) return;
  const gchar* uri = webkit_web_view_get_uri(view);
  std::string address = uri != nullptr ? uri : "";
  const bool secure = secure_page(view, address);
  (void)game_view.poster_.post(AppEvent::PopupCommitted{popup->id, std::move(address), secure});
}

void GameView::show_popup(int id) {
  if (WebKitWebView* view = popup_view(id)) {
    gtk_widget_set_no_show_all(GTK_WIDGET(view), FALSE);
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_grab_focus(GTK_WIDGET(view));
  }
}

void GameView::close_popup(int id) {
  const auto found = std::find_if(popups_.begin(), popups_.end(),
                                  [id](const auto& popup) { return popup->id == id; });
  if (found == popups_.end()) return;
  std::unique_ptr<Popup> popup = std::move(*found);
  popups_.erase(found);
  g_signal_handlers_disconnect_by_data(popup->view.get(), this);
  gtk_widget_destroy(GTK_WIDGET(popup->view.get()));
  g_debug("pop-up %d closed", id);
  // The keyboard goes back to what is on top now.
  GtkWidget* top = nullptr;
  for (const auto& left : popups_) {
    if (gtk_widget_get_visible(GTK_WIDGET(left->view.get()))) top = GTK_WIDGET(left->view.get());
  }
  if (top == nullptr && !view_destroyed_) top = GTK_WIDGET(view_.get());
  if (top != nullptr) gtk_widget_grab_focus(top);
}

void GameView::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(cancel_download), nullptr);
}

void GameView::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                 gpointer self) {
  auto& game_view = *static_cast<GameView*>(self);
  if (game_view.view_destroyed_) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value == nullptr) return;
  g_autofree gchar* body = jsc_value_to_string(value);
  if (body != nullptr) game_view.on_message_(body);
}

void GameView::on_hole_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                               gpointer self) {
  auto& game_view = *static_cast<GameView*>(self);
  if (game_view.view_destroyed_ || !game_view.ring_) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value == nullptr) return;
  g_autofree gchar* answer = jsc_value_to_string(value);
  // Only the program's own page leaves its hole to it; any page says when it is on the screen.
  if (answer != nullptr && (game_view.showing_built_in_ || g_strcmp0(answer, "painted") == 0 ||
                            g_strcmp0(answer, "begun") == 0)) {
    game_view.ring_->page_said(answer);
  }
}

void GameView::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                         gpointer self) {
  auto& game_view = *static_cast<GameView*>(self);
  // The page's full screen died with it, but the web engine says nothing: the window would stay
  // full screen, F11 would ask the next page to leave a full screen it is not in, and the view
  // itself stays in its full-screen mode for good (no page could enter it again; Escape, f and F
  // would never reach one). The next load gets a new view; this one is kept, never destroyed.
  if (game_view.page_fullscreen_) {
    game_view.forget_page_fullscreen();
    game_view.replace_view_ = true;
  }
  // The main loop decides what to show again; this only says what happened, and when.
  WebProcessExit exit = WebProcessExit::Crashed;
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT)
    exit = WebProcessExit::ExceededMemoryLimit;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) exit = WebProcessExit::TerminatedByApi;
  (void)game_view.poster_.post(AppEvent::WebProcessEnded{exit, std::chrono::steady_clock::now()});
}

void GameView::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto& game_view = *static_cast<GameView*>(self);
  if (event == WEBKIT_LOAD_STARTED) {
    game_view.held_back_status_ = 0;
    game_view.load_failed_ = false;
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    game_view.forget_ask_again();
    const gchar* uri = webkit_web_view_get_uri(view);
    std::string address = uri != nullptr ? uri : "";
    // The built-in page has no address of its own: the web engine shows it as about:blank.
    const bool built_in = game_view.built_in_pending_ && address == "about:blank";
    game_view.built_in_pending_ = false;
    game_view.showing_built_in_ = built_in;
    game_view.ring_->hide();  // until the page says where its hole is
    if (game_view.page_shown_) game_view.page_shown_(!built_in);
    const bool secure = !built_in && secure_page(view, address);
    const Arrival arrival = game_view.arrival_of_load(address);
    (void)game_view.poster_.post(
        AppEvent::PageCommitted{std::move(address), built_in, secure, arrival});
  } else if (event == WEBKIT_LOAD_FINISHED && !game_view.load_failed_) {
    (void)game_view.poster_.post(AppEvent::PageLoaded{game_view.showing_built_in_});
  }
}

gboolean GameView::on_authenticate(WebKitWebView* view, WebKitAuthenticationRequest* request,
                                   gpointer self) {
  // The engine's sign-in comes over the page (the first look lets the view show its dialogs), and
  // the ring the program draws over the built-in page, which would cover it, is back with the
  // next one.
  auto& game_view = *static_cast<GameView*>(self);
  if (game_view.ring_) game_view.ring_->hide();
  if (webkit_authentication_request_is_for_proxy(request)) {
    g_object_set_data(G_OBJECT(request), SIGN_IN_KEY, GUINT_TO_POINTER(++game_view.sign_ins_));
    // Tied to the view, which the request may outlive.
    g_signal_connect_object(request, "cancelled", G_CALLBACK(GameView::on_proxy_sign_in_cancelled),
                            view, G_CONNECT_DEFAULT);
  }
  return FALSE;  // the engine's own sign-in, over the page
}

void GameView::on_proxy_sign_in_cancelled(WebKitAuthenticationRequest* request, gpointer view) {
  // A proxy's sign-in ended without a password: the player's Cancel, or a navigation's start
  // while it was up (the engine cancels it then, even before it is on the screen). The network
  // library keeps that cancelled sign-in for the rest of its session and never asks again: every
  // later load would get the proxy's bare refusal. The engine has no call to forget it, but starts
  // a new network process, with a new session, when its own ends; the next load asks again.
  if (gtk_widget_in_destruction(GTK_WIDGET(view))) return;  // the program closes
  auto* game_view = static_cast<GameView*>(g_object_get_data(G_OBJECT(view), GAME_VIEW_KEY));
  if (game_view == nullptr) {
    (void)end_network_processes();
    return;
  }
  if (game_view->network_restart_ != NetworkRestart::None) return;  // under way already
  if (GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(request), SIGN_IN_KEY)) != game_view->sign_ins_) {
    return;  // a later sign-in is up already: the session still asks
  }
  if (game_view->network_restarted_ && !game_view->navigated_since_restart_ &&
      std::chrono::steady_clock::now() - *game_view->network_restarted_ < GONE_WITH_IT_WITHIN) {
    return;  // asked by the network process just ended, and gone with it
  }
  game_view->restart_network();
}

gboolean GameView::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
  // Before the web engine's own handler, which would leave the page's full screen on f and F.
  if (static_cast<GameView*>(self)->page_fullscreen_ &&
      (event->keyval == GDK_KEY_f || event->keyval == GDK_KEY_F)) {
    event->keyval |= UNICODE_KEYSYM;
  }
  return FALSE;
}

gboolean GameView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self) {
  auto& game_view = *static_cast<GameView*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // One of the program's loads goes ahead, and those asked for before it never will.
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string address = uri != nullptr ? uri : "";
    auto& own = game_view.own_loads_on_their_way_;
    const auto going = std::find_if(own.begin(), own.end(),
                                    [&](const auto& load) { return load.first == address; });
    Arrival arrival = arrival_of(action);
    g_debug("navigation to %s: type %d, gesture %d, redirect %d", address.c_str(),
            static_cast<int>(webkit_navigation_action_get_navigation_type(action)),
            webkit_navigation_action_is_user_gesture(action),
            webkit_navigation_action_is_redirect(action));
    if (going != own.end()) {
      arrival = going->second;
      own.erase(own.begin(), going + 1);
    }
    // Frames' navigations are asked here too, and the view's address is the page's own until a
    // load it did not ask for commits: a load finds how it began by its address then.
    auto& decided = game_view.decided_;
    decided.emplace_back(address, arrival);
    game_view.navigated_since_restart_ = true;
    if (decided.size() > 32) decided.pop_front();
    return FALSE;  // the engine's own answer
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE || !game_view.hold_back_) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
  const unsigned status = webkit_uri_response_get_status_code(answer);
  if (!game_view.hold_back_(status)) return FALSE;  // the web engine decides, as always
  game_view.held_back_status_ = status;
  game_view.held_back_retry_after_.reset();
  if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(answer)) {
    if (const char* retry_after = soup_message_headers_get_one(headers, "Retry-After")) {
      game_view.held_back_retry_after_ =
          parse_retry_after(retry_after, std::chrono::system_clock::now());
    }
  }
  webkit_policy_decision_ignore(decision);  // the load ends as interrupted, nothing shown
  return TRUE;
}

gboolean GameView::on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                                  GError* error, gpointer self) {
  auto& game_view = *static_cast<GameView*>(self);
  AppEvent::LoadFailed failure{uri != nullptr ? uri : "", error != nullptr ? error->message : "",
                               LoadError::Failed, event == WEBKIT_LOAD_COMMITTED};
  failure.arrival = game_view.arrival_of_load(failure.uri);
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    failure.error = LoadError::Cancelled;
    // A load the program asked for took its place (the engine reports the cancel before it
    // counts the new load as loading), or another the engine has on its way; or nothing did: it
    // was stopped.
    failure.replaced =
        !game_view.own_loads_on_their_way_.empty() || webkit_web_view_is_loading(view) != FALSE;
  } else if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                             WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    if (game_view.held_back_status_ != 0) {
      // Ours: the server's error page was held back.
      failure.message = "the server answered " + std::to_string(game_view.held_back_status_);
      failure.server_status = game_view.held_back_status_;
      failure.retry_after = game_view.held_back_retry_after_;
    } else {
      failure.error = LoadError::Interrupted;  // a download, or a type the engine will not show
    }
  }
  game_view.held_back_status_ = 0;
  game_view.load_failed_ = true;
  if (failure.web() && !(failure.error == LoadError::Cancelled && failure.replaced)) {
    const bool stopped = game_view.network_restart_ == NetworkRestart::Stopping;
    const bool again =
        game_view.ask_again_ == failure.uri &&
        std::chrono::steady_clock::now() - *game_view.network_restarted_ < GONE_WITH_IT_WITHIN;
    if (stopped || again || game_view.network_restart_ == NetworkRestart::Ending) {
      // Stopped, or taken down, for its network process to end: asked for again in the new one,
      // where its sign-in comes back.
      g_debug("%s ends for the network process to start again (%s)", failure.uri.c_str(),
              failure.message.c_str());
      game_view.ask_again_ = failure.uri;
      game_view.ask_again_arrival_ = failure.arrival;
      if (stopped) {
        game_view.restart_step_.arm(SETTLE, [&game_view] { game_view.end_network(); });
      } else if (game_view.network_restart_ == NetworkRestart::None) {
        game_view.restart_step_.arm(END_PACE, [&game_view] { game_view.load_asked_again(); });
      }
      return TRUE;
    }
  }
  // The built-in page, or the page as it stands, instead of the web engine's own error text.
  const gboolean handled = failure.web() && failure.error == LoadError::Failed ? TRUE : FALSE;
  (void)game_view.poster_.post(std::move(failure));
  return handled;
}

bool keeps_menu_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION:  // separators
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    default:
      return false;
  }
}

gboolean GameView::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                   WebKitHitTestResult*, gpointer self) {
  // The built-in page has nothing to edit, and what the engine offers there (Reload) would take
  // the page from under the main loop.
  if (static_cast<GameView*>(self)->showing_built_in_) return TRUE;
  // In a web page only editing stays: the window holds one game, so nothing navigates, opens a
  // window, downloads or inspects. The page has had its own contextmenu event already.
  return trim_context_menu(menu) ? TRUE : FALSE;
}

gboolean GameView::on_enter_fullscreen(WebKitWebView*, gpointer self) {
  auto& game_view = *static_cast<GameView*>(self);
  game_view.been_fullscreen_ = true;
  game_view.set_page_fullscreen(true);
  return FALSE;  // WebKit makes the window full screen
}

gboolean GameView::on_leave_fullscreen(WebKitWebView*, gpointer self) {
  static_cast<GameView*>(self)->set_page_fullscreen(false);
  return FALSE;
}

void GameView::set_page_fullscreen(bool fullscreen) {
  const bool changed = page_fullscreen_ != fullscreen;
  page_fullscreen_ = fullscreen;
  if (changed) (void)poster_.post(AppEvent::PageFullscreen{fullscreen});
}

namespace {

// The entries before the current one, oldest first.
std::vector<WebKitBackForwardListItem*> back_items(WebKitWebView* view) {
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
  std::vector<WebKitBackForwardListItem*> items;
  const auto length = static_cast<gint>(webkit_back_forward_list_get_length(list));
  for (gint n = 1; n <= length; ++n) {
    WebKitBackForwardListItem* item = webkit_back_forward_list_get_nth_item(list, -n);
    if (item == nullptr) break;
    items.insert(items.begin(), item);
  }
  return items;
}

}  // namespace

std::vector<std::string> GameView::back_history() const {
  std::vector<std::string> back;
  if (view_destroyed_) return back;
  for (WebKitBackForwardListItem* item : back_items(view_.get())) {
    const gchar* uri = webkit_back_forward_list_item_get_uri(item);
    back.emplace_back(uri != nullptr ? uri : "");
  }
  return back;
}

void GameView::go_back_to(std::size_t index) {
  if (view_destroyed_) return;
  forget_ask_again();
  const std::vector<WebKitBackForwardListItem*> items = back_items(view_.get());
  if (index < items.size()) {
    webkit_web_view_go_to_back_forward_list_item(view_.get(), items[index]);
  }
}

WebKitWebView* GameView::attach_new_view(WebKitSettings* settings) {
  view_ = adopt(WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content_manager_.get(),
      "is-controlled-by-automation", FALSE, "website-policies", policies_.get(), "web-context",
      context_.get(), settings != nullptr ? "settings" : nullptr, settings, nullptr)));
  WebKitWebView* view = view_.get();
  GtkWidget* widget = GTK_WIDGET(view);
  view_destroyed_ = false;
  page_fullscreen_ = false;
  been_fullscreen_ = false;
  built_in_pending_ = false;
  own_loads_on_their_way_.clear();
  decided_.clear();
  held_back_status_ = 0;
  load_failed_ = false;
  showing_built_in_ = false;
  g_signal_connect(view, "destroy", G_CALLBACK(GameView::on_destroy), this);
  ring_ = std::make_unique<RingLayer>(view);
  ring_->on_page_on_screen(page_on_screen_);
  ring_->on_page_begun(page_begun_);
  webkit_web_view_set_background_color(view, &VIEW_BACKGROUND);
  if (WebKitInputMethodContext* input = webkit_web_view_get_input_method_context(view)) {
    webkit_input_method_context_set_enable_preedit(input, FALSE);
  }
  // Scrollbars: WebKit 2.50 always draws its own (the old system-appearance switch is a no-op
  // that only prints a warning), which is the look wanted here.

  g_object_set_data(G_OBJECT(view), GAME_VIEW_KEY, this);
  g_signal_connect(view, "close", G_CALLBACK(GameView::on_close), this);
  gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK | GDK_BUTTON1_MOTION_MASK);
  g_signal_connect(view, "button-press-event", G_CALLBACK(GameView::on_side_button), this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(GameView::on_side_button), this);
  g_signal_connect(view, "create", G_CALLBACK(GameView::on_new_window_request), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(GameView::on_web_process_terminated),
                   this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(GameView::on_decide_policy), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(GameView::on_load_failed), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(GameView::on_load_changed), this);
  g_signal_connect(view, "authenticate", G_CALLBACK(GameView::on_authenticate), this);
  g_signal_connect(view, "key-press-event", G_CALLBACK(GameView::on_key_press), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(GameView::on_context_menu), this);
  g_signal_connect(view, "enter-fullscreen", G_CALLBACK(GameView::on_enter_fullscreen), this);
  g_signal_connect(view, "leave-fullscreen", G_CALLBACK(GameView::on_leave_fullscreen), this);
  gtk_container_add(GTK_CONTAINER(stage_), widget);
  return view;
}

void GameView::forget_page_fullscreen() {
  set_page_fullscreen(false);
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view_.get()));
  if (GTK_IS_WINDOW(toplevel)) gtk_window_unfullscreen(GTK_WINDOW(toplevel));
}

void GameView::retire_view() {
  ring_.reset();
  WebKitWebView* old = view_.get();
  g_signal_handlers_disconnect_by_data(old, this);
  if (GtkWidget* box = gtk_widget_get_parent(GTK_WIDGET(old))) {
    gtk_container_remove(GTK_CONTAINER(box), GTK_WIDGET(old));
  }
  retired_views_.push_back(std::move(view_));
  view_destroyed_ = true;
}

void GameView::replace_view_if_stuck() {
  if (!replace_view_ || view_destroyed_) return;
  replace_view_ = false;
  // The retired view keeps its settings alive for the new one.
  WebKitSettings* settings = webkit_web_view_get_settings(view_.get());
  retire_view();
  GtkWidget* widget = GTK_WIDGET(attach_new_view(settings));
  gtk_widget_show_all(widget);
  gtk_widget_grab_focus(widget);
}

WebKitMemoryPressureSettings* memory_pressure_settings(const MemoryBound& bound) {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  // Each threshold is refused unless it keeps its order with those already there (at first the
  // engine's, 0.33 and 0.5, and no kill): the one that moves away from the others goes first.
  webkit_memory_pressure_settings_set_kill_threshold(settings, bound.kill);
  if (bound.conservative < webkit_memory_pressure_settings_get_strict_threshold(settings)) {
    webkit_memory_pressure_settings_set_conservative_threshold(settings, bound.conservative);
    webkit_memory_pressure_settings_set_strict_threshold(settings, bound.strict);
  } else {
    webkit_memory_pressure_settings_set_strict_threshold(settings, bound.strict);
    webkit_memory_pressure_settings_set_conservative_threshold(settings, bound.conservative);
  }
  webkit_memory_pressure_settings_set_memory_limit(settings, static_cast<guint>(bound.limit_mib));
  webkit_memory_pressure_settings_set_poll_interval(settings, bound.poll_seconds);
  return settings;
}

GameViewResult create_game_view(GtkBox* content_box,
                                const std::optional<std::string>& data_directory, Language language,
                                PageMessageHandler page_message_handler, AppEventPoster poster,
                                RenderPath render_path, std::optional<MemoryBound> memory_bound) {
  std::unique_ptr<GameView> game_view(
      new GameView(std::move(page_message_handler), std::move(poster)));

  GObjectPtr<WebKitWebsiteDataManager> data_manager;
  if (data_directory) {
    // UTF-8, as the engine's paths are (prepare_data_directory() uses no other).
    const std::string& directory = *data_directory;
    data_manager = adopt(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", directory.c_str(),
                     "base-cache-directory", directory.c_str(), nullptr)));
    if (WebKitCookieManager* cookies =
            webkit_website_data_manager_get_cookie_manager(data_manager.get())) {
      const std::string cookie_file = directory + "/" + COOKIE_FILE_NAME;
      webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(),
                                                   WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
    }
  } else {
    data_manager = adopt(webkit_website_data_manager_new_ephemeral());
  }
  g_autoptr(WebKitMemoryPressureSettings) memory = nullptr;
  if (memory_bound) {
    memory = memory_pressure_settings(*memory_bound);
    g_debug("web processes are ended beyond %u MiB",
            static_cast<unsigned>(memory_bound->limit_mib));
  }
  game_view->context_ = adopt(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager.get(),
                   "memory-pressure-settings", memory, nullptr)));
  WebKitWebContext* context = game_view->context_.get();
  webkit_web_context_set_automation_allowed(context, FALSE);
  game_view->content_manager_ = adopt(webkit_user_content_manager_new());
  game_view->policies_ =
      adopt(webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));

  game_view->stage_ = gtk_overlay_new();
  gtk_box_pack_start(content_box, game_view->stage_, TRUE, TRUE, 0);
  gtk_widget_show(game_view->stage_);
  game_view->popup_content_ = adopt(webkit_user_content_manager_new());
  WebKitWebView* view = game_view->attach_new_view(nullptr);
  GtkWidget* widget = GTK_WIDGET(view);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, TRUE);
  webkit_settings_set_user_agent(settings, USER_AGENT);
  // Before the first load: the web process starts on the path it keeps.
  if (render_path == RenderPath::Cpu) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (animates_at_screen_rate(render_path)) {
    if (WebKitFeature* near_60 = feature_named(NEAR_60_FPS_FEATURE)) {
      webkit_settings_set_feature_enabled(settings, near_60, FALSE);
    }
  }
  g_signal_connect(context, "download-started", G_CALLBACK(GameView::on_download_started), nullptr);
  // Starts the network process and resolves the game's host while the rest starts.
  webkit_web_context_prefetch_dns(context, std::string(GameHost).c_str());

  WebKitUserContentManager* content_manager = game_view->content_manager_.get();
  g_signal_connect(content_manager,
                   (std::string("script-message-received::") + PAGE_BRIDGE_HANDLER).c_str(),
                   G_CALLBACK(GameView::on_script_message), game_view.get());
  (void)webkit_user_content_manager_register_script_message_handler(content_manager,
                                                                    PAGE_BRIDGE_HANDLER);
  g_signal_connect(content_manager,
                   (std::string("script-message-received::") + RingLayer::HOLE_HANDLER).c_str(),
                   G_CALLBACK(GameView::on_hole_message), game_view.get());
  RingLayer::install(content_manager);

  WebKitUserContentManager* view_content_manager = webkit_web_view_get_user_content_manager(view);
  if (view_content_manager == nullptr) return {nullptr, VIEW_INIT_ERROR};
  // Top-level documents only: frames never get window.ipc.
  g_autoptr(WebKitUserScript) bridge =
      webkit_user_script_new(PAGE_BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(view_content_manager, bridge);
  g_autoptr(WebKitUserScript) history_keys = webkit_user_script_new_for_world(
      HISTORY_KEYS_SCRIPT, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, PROGRAM_WORLD, nullptr, nullptr);
  webkit_user_content_manager_add_script(view_content_manager, history_keys);
  g_autoptr(WebKitUserScript) fullscreen_keys =
      webkit_user_script_new(FULLSCREEN_KEYS_SCRIPT, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(view_content_manager, fullscreen_keys);
  g_autoptr(WebKitUserScript) focused_pads =
      webkit_user_script_new(FOCUSED_PADS_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(view_content_manager, focused_pads);
  if (const auto units = webgl_texture_units(render_path)) {
    const std::string source =
        std::string(TEXTURE_UNITS_SCRIPT) + "(" + std::to_string(*units) + ")";
    g_autoptr(WebKitUserScript) texture_units =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(view_content_manager, texture_units);
    g_debug("WebGL pages are told %d texture units", *units);
  }

  // The program turns the built-in page's ring on every path: a picture of the page can then
  // stand for it from the window's first frame (view/first_look.h).
  const RingMotion ring = RingMotion::Drawn;
  g_debug("shows the built-in page: %s/%s/%s", page_state_class(PageState::Checking).data(),
          page_code(language).data(), ring_motion_class(ring).data());
  game_view->load_html(render_offline_page(language, PageState::Checking, ring));
  gtk_widget_show_all(widget);
  gtk_widget_grab_focus(widget);
  return {std::move(game_view), {}};
}
