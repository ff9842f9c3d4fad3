/*
 * Shows a stored picture of the built-in page until the engine's own page takes over, and makes a
 * new picture when the stored one does not fit. On the showing path, dress gives the picture to
 * the window system before GTK draws, on_draw paints it with the moving hole on top, and end stops
 * it for good. On the keeping path, keep_picture waits, loads the page in an offscreen view, asks
 * where the hole is, takes a snapshot and saves it on a pool thread. The first draw records the
 * size and scale that keep_picture needs, so nothing is kept before a frame was drawn.
 */
#include "view/first_look.h"

#ifdef GDK_WINDOWING_X11
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#endif

#include <sstream>

#include "page/offline_page.h"

namespace {

constexpr GdkRGBA PAGE_BACKGROUND = {5 / 255.0, 3 / 255.0, 10 / 255.0, 1.0};  // #05030A
// The same, as a pixel of a true-colour X visual.
constexpr unsigned long PAGE_PIXEL = 0x05030A;

// The page's dots as in its first frame: the picture stands for the page as it first shows.
constexpr const char* STILL_DOTS = ".dots::after { animation: none !important; }";
// Answers "left top width" in CSS pixels, for example "100 80 240", which hole_found reads back as
// three numbers.
constexpr const char* HOLE_SCRIPT =
    "(function() { var r = document.querySelector('.hole').getBoundingClientRect();"
    " return [r.left, r.top, r.width].join(' '); })()";

}  // namespace

// The cairo surface borrows the pixels of `kept` instead of copying them, so `kept` must neither
// move nor change while `page` exists. The destructor's body runs before the members go, which
// releases the surface first.
struct FirstLook::Picture {
  FirstLookPictures kept;
  cairo_surface_t* page;                 // over kept.page's pixels
  cairo_surface_t* on_screen = nullptr;  // its copy where the window is (an X pixmap)
  std::unique_ptr<HolePainter> hole;
  explicit Picture(FirstLookPictures pictures) : kept(std::move(pictures)) {
    const FirstLookRecord& record = kept.record;
    page = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(kept.page.data()),
                                               CAIRO_FORMAT_ARGB32, kept.width, kept.height,
                                               kept.width * 4);
    // With the device scale set, a 1600-pixel picture at scale 2 covers 800 units, so the drawing
    // code can work in widget coordinates.
    cairo_surface_set_device_scale(page, record.scale, record.scale);
    hole = std::make_unique<HolePainter>(
        HoleSpot{PageState::Checking, record.hole_x, record.hole_y, record.hole_size}, record.scale,
        kept.ring, kept.disc);
  }
  ~Picture() {
    cairo_surface_destroy(page);
    if (on_screen != nullptr) cairo_surface_destroy(on_screen);
  }
};

// Connected after the widget's own handler, so the picture lands on top of what the widget draws
// itself.
FirstLook::FirstLook(GtkWidget* widget, std::optional<std::string> directory, Language language,
                     std::optional<FirstLookPictures> kept)
    : widget_(widget), directory_(std::move(directory)), language_(language) {
  if (kept) picture_ = std::make_unique<Picture>(std::move(*kept));
  g_signal_connect_after(widget_, "draw", G_CALLBACK(on_draw), this);
}

// The tick callback and the timer carry a bare pointer to this object, so both are removed before
// it goes.
FirstLook::~FirstLook() {
  page_begun();
  if (tick_ != 0) gtk_widget_remove_tick_callback(widget_, tick_);
  if (keep_timer_ != 0) g_source_remove(keep_timer_);
  g_signal_handlers_disconnect_by_data(widget_, this);
  close_capture();
}

// Worked out anew at each call: a picture kept for 1280x720 stops showing once the window is 1281
// wide and shows again if the size returns, until end() settles it.
bool FirstLook::showing() const {
  if (ended_ || !picture_) return false;
  const FirstLookRecord& record = picture_->kept.record;
  return gtk_widget_get_allocated_width(widget_) == record.width &&
         gtk_widget_get_allocated_height(widget_) == record.height &&
         gtk_widget_get_scale_factor(widget_) == record.scale;
}

// Makes the picture the X window's background, so the server can fill the window with it before
// GTK has drawn a frame. The window must be realized already; without a picture, off X11 or at
// another size or scale, nothing changes.
void FirstLook::dress(GtkWidget* window) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* surface = gtk_widget_get_window(window);
  if (!picture_ || surface == nullptr || !GDK_IS_X11_WINDOW(surface)) return;
  const FirstLookRecord& record = picture_->kept.record;
  const int scale = gdk_window_get_scale_factor(surface);
  if (gdk_window_get_width(surface) != record.width ||
      gdk_window_get_height(surface) != record.height || scale != record.scale) {
    return;
  }
  // The window system's own background of the window, in its pixels.
  Display* display = GDK_WINDOW_XDISPLAY(surface);
  const Window xid = GDK_WINDOW_XID(surface);
  GdkVisual* visual = gdk_window_get_visual(surface);
  // X counts device pixels while the record counts GTK units: 800x600 at scale 2 needs a 1600x1200
  // pixmap.
  const int width = record.width * scale, height = record.height * scale;
  const Pixmap pixmap =
      XCreatePixmap(display, xid, static_cast<unsigned>(width), static_cast<unsigned>(height),
                    static_cast<unsigned>(gdk_visual_get_depth(visual)));
  cairo_surface_t* look =
      cairo_xlib_surface_create(display, pixmap, gdk_x11_visual_get_xvisual(visual), width, height);
  cairo_surface_set_device_scale(look, scale, scale);
  cairo_t* cr = cairo_create(look);
  cairo_set_source_surface(cr, picture_->page, 0, 0);
  cairo_paint(cr);
  picture_->hole->paint(cr, held_at_.value_or(0.0));
  cairo_destroy(cr);
  // Cairo may still hold back drawing, which has to reach the pixmap before the window takes it as
  // its background.
  cairo_surface_flush(look);
  cairo_surface_destroy(look);
  XSetWindowBackgroundPixmap(display, xid, pixmap);
  XFreePixmap(display, pixmap);  // the window keeps it
  // Remembered so that wait_for_first_frame can put the plain colour back.
  dressed_ = window;
#else
  (void)window;
#endif
}

// Runs the main loop from inside the call until on_draw has run once or `limit_ms` has passed.
// Other callbacks of the program can therefore run before this returns.
void FirstLook::wait_for_first_frame(int limit_ms) {
  bool timed_out = false;
  const guint timer = g_timeout_add(
      static_cast<guint>(limit_ms),
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (!first_frame_ && !timed_out) g_main_context_iteration(nullptr, TRUE);
  // A timer that fired has already removed itself. One that did not must go now, because it points
  // at a local variable.
  if (!timed_out) g_source_remove(timer);
#ifdef GDK_WINDOWING_X11
  // After a timeout the picture stays as the background, since GTK has not drawn over it yet.
  if (dressed_ != nullptr && first_frame_) {
    // GTK draws the window from now on; what the window system fills in (a resize) is the
    // page's plain colour again.
    GdkWindow* surface = gtk_widget_get_window(dressed_);
    XSetWindowBackground(GDK_WINDOW_XDISPLAY(surface), GDK_WINDOW_XID(surface), PAGE_PIXEL);
    dressed_ = nullptr;
  }
#endif
  gdk_display_flush(gtk_widget_get_display(widget_));
}

// Sets the zero of the ring's clock; until then on_draw paints the ring at 0 seconds. A second
// call moves the zero but adds no second tick callback.
gint64 FirstLook::start_turning() {
  origin_ = g_get_monotonic_time();
  if (showing() && tick_ == 0)
    tick_ = gtk_widget_add_tick_callback(widget_, on_tick, this, nullptr);
  return origin_;
}

void FirstLook::hold_drawing(GtkWidget* view) {
  if (!showing() && !picture_) return;
  held_view_ = view;
  // Connected to run before the view's own drawing, which is what lets on_view_draw stop it.
  g_signal_connect(view, "draw", G_CALLBACK(on_view_draw), this);
}

gboolean FirstLook::on_view_draw(GtkWidget*, cairo_t*, gpointer self) {
  return static_cast<FirstLook*>(self)->showing() ? TRUE : FALSE;  // TRUE: nothing else draws it
}

// Harmless to repeat: the cleared pointer turns later calls, such as those from end() and the
// destructor, into no-ops. The redraw is needed because the view's drawing was held back until
// now.
void FirstLook::page_begun() {
  if (held_view_ == nullptr) return;
  g_signal_handlers_disconnect_by_func(held_view_, reinterpret_cast<gpointer>(on_view_draw), this);
  gtk_widget_queue_draw(held_view_);
  held_view_ = nullptr;
}

void FirstLook::end() {
  page_begun();
  if (ended_) return;
  // Read before `ended_` is set, as showing() is false from then on.
  const bool was_showing = showing();
  ended_ = true;
  if (tick_ != 0) gtk_widget_remove_tick_callback(widget_, tick_);
  tick_ = 0;
  g_debug("first look: %s", was_showing ? "the engine's page took over" : "none shown");
  if (was_showing) gtk_widget_queue_draw(widget_);
}

gboolean FirstLook::on_tick(GtkWidget* widget, GdkFrameClock*, gpointer self) {
  auto& look = *static_cast<FirstLook*>(self);
  if (look.picture_) {
    // Only the area the hole can touch is redrawn for each frame; the rest of the picture stands
    // still.
    const GdkRectangle reach = look.picture_->hole->reach();
    gtk_widget_queue_draw_area(widget, reach.x, reach.y, reach.width, reach.height);
  }
  return G_SOURCE_CONTINUE;
}

gboolean FirstLook::on_draw(GtkWidget* widget, cairo_t* cr, gpointer self) {
  auto& look = *static_cast<FirstLook*>(self);
  // Recorded even when no picture fits, because wait_for_first_frame waits for the flag and
  // keep_picture needs the size.
  if (!look.first_frame_) {
    look.first_frame_ = true;
    look.width_ = gtk_widget_get_allocated_width(widget);
    look.height_ = gtk_widget_get_allocated_height(widget);
    look.scale_ = gtk_widget_get_scale_factor(widget);
    g_debug("first look: %s", look.showing() ? "the page as it was kept" : "no picture fits");
  }
  if (!look.showing()) return FALSE;
  Picture& picture = *look.picture_;
  if (picture.on_screen == nullptr) {
    // Where the window is: painted from there at each frame, not sent to the screen each time.
    picture.on_screen =
        gdk_window_create_similar_surface(gtk_widget_get_window(widget), CAIRO_CONTENT_COLOR,
                                          picture.kept.record.width, picture.kept.record.height);
    cairo_t* copy = cairo_create(picture.on_screen);
    cairo_set_source_surface(copy, picture.page, 0, 0);
    cairo_paint(copy);
    cairo_destroy(copy);
  }
  cairo_set_source_surface(cr, picture.on_screen, 0, 0);
  cairo_paint(cr);
  const gint64 now = g_get_monotonic_time();
  // Monotonic time is in microseconds: an origin of 5,000,000 and a now of 6,500,000 give 1.5
  // seconds. The angle follows the clock, so dropped frames do not slow the ring.
  const double seconds = look.origin_ != 0 ? static_cast<double>(now - look.origin_) / 1e6 : 0.0;
  picture.hole->paint(cr, look.held_at_.value_or(seconds));
  return FALSE;
}

namespace {

// The picture and its record, saved on a thread of the pool: PNG compression takes tens of
// milliseconds.
struct Saving {
  // Owns its surface and copies of the rest, so the thread needs nothing from FirstLook, which may
  // be gone before the save ends.
  std::string directory;
  FirstLookRecord record;
  cairo_surface_t* surface;
  ~Saving() { cairo_surface_destroy(surface); }
};

void save_in_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
  const auto& saving = *static_cast<Saving*>(data);
  cairo_surface_flush(saving.surface);
  g_task_return_boolean(task, save_first_look(saving.directory, saving.record,
                                              cairo_image_surface_get_data(saving.surface),
                                              cairo_image_surface_get_width(saving.surface),
                                              cairo_image_surface_get_height(saving.surface),
                                              cairo_image_surface_get_stride(saving.surface)));
}

}  // namespace

// Makes at most one attempt. A call before the first frame leaves `keeping_` unset, so a later
// call can still start it; after that neither a fitting picture nor a failed attempt leads to
// another.
void FirstLook::keep_picture(WebKitWebView* view, std::chrono::seconds after) {
  if (keeping_ || !directory_ || width_ <= 0 || height_ <= 0) return;
  keeping_ = true;
  if (picture_ && picture_->kept.record.width == width_ &&
      picture_->kept.record.height == height_ && picture_->kept.record.scale == scale_) {
    return;  // the kept one fits
  }
  beside_ = retain(view);
  keep_timer_ = g_timeout_add_seconds(
      static_cast<guint>(after.count()),
      [](gpointer self) {
        auto& look = *static_cast<FirstLook*>(self);
        // The source ends with this call, so its id is cleared to keep the destructor from
        // removing it again.
        look.keep_timer_ = 0;
        look.paint_out_of_sight();
        return G_SOURCE_REMOVE;
      },
      this);
}

void FirstLook::paint_out_of_sight() {
  capture_window_ = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(capture_window_), width_, height_);
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  g_autoptr(WebKitUserStyleSheet) still =
      webkit_user_style_sheet_new(STILL_DOTS, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, still);
  // In the web process of the view beside it: no process of its own to start.
  auto* capture = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", beside_.get(),
                                               "user-content-manager", content, nullptr));
  webkit_web_view_set_background_color(capture, &PAGE_BACKGROUND);
  // The container takes over the new view's floating reference, so destroying the window in
  // close_capture releases the view too.
  gtk_container_add(GTK_CONTAINER(capture_window_), GTK_WIDGET(capture));
  gtk_widget_show_all(capture_window_);
  // Connected before the load starts, so that its end cannot be missed.
  g_signal_connect(capture, "load-changed", G_CALLBACK(on_capture_loaded), this);
  webkit_web_view_load_html(
      capture, render_offline_page(language_, PageState::Checking, RingMotion::Drawn).c_str(),
      nullptr);
}

void FirstLook::on_capture_loaded(WebKitWebView* capture, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_data(capture, self);
  webkit_web_view_evaluate_javascript(
      capture, HOLE_SCRIPT, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer look) {
        // A script that fails gives an empty text, which hole_found cannot parse, and the capture
        // is closed without a picture.
        g_autoptr(JSCValue) value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        g_autofree gchar* text = value != nullptr ? jsc_value_to_string(value) : nullptr;
        static_cast<FirstLook*>(look)->hole_found(WEBKIT_WEB_VIEW(source),
                                                  text != nullptr ? text : "");
      },
      self);
}

void FirstLook::hole_found(WebKitWebView* capture, const std::string& hole) {
  kept_ = {width_, height_, scale_, language_, first_look_page_digest(language_)};
  std::istringstream words(hole);
  if (!(words >> kept_.hole_x >> kept_.hole_y >> kept_.hole_size)) {
    close_capture();
    return;
  }
  webkit_web_view_get_snapshot(
      capture, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer self) {
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        static_cast<FirstLook*>(self)->painted(surface);
        if (surface != nullptr) cairo_surface_destroy(surface);
      },
      this);
}

// The snapshot must match to the pixel: 800x600 at scale 2 is kept only as 1600x1200. The surface
// stays the caller's, and the capture is closed whether or not it was kept.
void FirstLook::painted(cairo_surface_t* surface) {
  // Painted at another scale than the window's (an offscreen window has its own): not kept.
  if (surface != nullptr && cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE &&
      cairo_image_surface_get_width(surface) == kept_.width * kept_.scale &&
      cairo_image_surface_get_height(surface) == kept_.height * kept_.scale) {
    // Opaque, in the layout the next start reads, whatever the engine's own.
    cairo_surface_t* opaque =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(surface),
                                   cairo_image_surface_get_height(surface));
    cairo_t* cr = cairo_create(opaque);
    gdk_cairo_set_source_rgba(cr, &PAGE_BACKGROUND);
    cairo_paint(cr);
    // Copies pixel for pixel; a device scale of 2 left on the snapshot would draw it at half its
    // size.
    cairo_surface_set_device_scale(surface, 1, 1);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // `opaque` now belongs to the Saving, which the task deletes together with its data, so it is
    // not destroyed here.
    auto* saving = new Saving{*directory_, kept_, opaque};
    g_autoptr(GTask) task = g_task_new(nullptr, nullptr, nullptr, nullptr);
    g_task_set_task_data(task, saving, [](gpointer data) { delete static_cast<Saving*>(data); });
    g_task_run_in_thread(task, save_in_thread);
    g_debug("first look: kept for %dx%d at scale %d", kept_.width, kept_.height, kept_.scale);
  }
  close_capture();
}

void FirstLook::close_capture() {
  if (capture_window_ != nullptr) gtk_widget_destroy(capture_window_);
  capture_window_ = nullptr;
  beside_.reset();
}
