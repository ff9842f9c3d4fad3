#include "ui/first_look.h"

#ifdef GDK_WINDOWING_X11
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#endif

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "page/offline_page.h"

namespace {

constexpr GdkRGBA PAGE_BACKGROUND = {5 / 255.0, 3 / 255.0, 10 / 255.0, 1.0};  // #05030A
// The same, as a pixel of a true-colour X visual.
constexpr unsigned long PAGE_PIXEL = 0x05030A;

// The page's dots as in its first frame: the picture stands for the page as it first shows. Only
// the built-in page has this element in that place.
constexpr const char* STILL_DOTS =
    "html.drawn body.checking .chk > .dots::after { animation: none !important; }";
constexpr const char* HOLE_SCRIPT =
    "(function() { var r = document.querySelector('.hole').getBoundingClientRect();"
    " return [r.left, r.top, r.width].join(' '); })()";

#ifdef GDK_WINDOWING_X11
// `pixels` (cairo's ARGB32, rows of `width`) into `to`.
bool put_pixels(Display* display, Drawable to, GC gc, Visual* visual, int depth, const char* pixels,
                int width, int height) {
  XImage* image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                               const_cast<char*>(pixels), static_cast<unsigned>(width),
                               static_cast<unsigned>(height), 32, width * 4);
  if (image == nullptr) return false;
  const std::uint32_t probe = 1;
  image->byte_order = *reinterpret_cast<const unsigned char*>(&probe) == 1 ? LSBFirst : MSBFirst;
  XPutImage(display, to, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
            static_cast<unsigned>(height));
  image->data = nullptr;  // the caller's
  XDestroyImage(image);
  return true;
}
#endif

HoleSpot hole_of(const FirstLookRecord& record) {
  return {PageState::Checking, record.hole_x, record.hole_y, record.hole_size};
}

#ifdef GDK_WINDOWING_X11
bool true_colour(Visual* visual, int depth) {
  return (depth == 24 || depth == 32) && visual->red_mask == 0xFF0000 &&
         visual->green_mask == 0x00FF00 && visual->blue_mask == 0x0000FF;
}

// The picture in pixmaps on the X server, for windows of `visual` and `depth` on the screen of
// `where`: the page as read, sent once (cairo's ARGB32 is a true-colour visual's 32-bit pixel),
// and a copy of it with the ring over it at `seconds`, for the window's background.
struct Pixmaps {
  Pixmap page = 0, look = 0;
};
Pixmaps make_pixmaps(Display* display, Drawable where, Visual* visual, int depth,
                     const FirstLookPictures& kept, const HolePainter& hole, double seconds) {
  const int scale = kept.record.scale;
  const int width = kept.width, height = kept.height;
  Pixmaps made;
  made.page = XCreatePixmap(display, where, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), static_cast<unsigned>(depth));
  GC gc = XCreateGC(display, made.page, 0, nullptr);
  if (!put_pixels(display, made.page, gc, visual, depth,
                  reinterpret_cast<const char*>(kept.page.data()), width, height)) {
    XFreeGC(display, gc);
    XFreePixmap(display, made.page);
    return {};
  }
  made.look = XCreatePixmap(display, where, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), static_cast<unsigned>(depth));
  XCopyArea(display, made.page, made.look, gc, 0, 0, static_cast<unsigned>(width),
            static_cast<unsigned>(height), 0, 0);
  XFreeGC(display, gc);
  cairo_surface_t* look = cairo_xlib_surface_create(display, made.look, visual, width, height);
  cairo_surface_set_device_scale(look, scale, scale);
  cairo_t* cr = cairo_create(look);
  hole.paint(cr, seconds);
  cairo_destroy(cr);
  cairo_surface_flush(look);
  cairo_surface_destroy(look);
  return made;
}
#endif

}  // namespace

// A connection to the X server of its own, on a thread of its own: the window's connection is
// GTK's and the main thread's.
class PictureUpload {
 public:
  PictureUpload(std::shared_ptr<const FirstLookPictures> kept, std::string display_name, int screen)
      : kept_(std::move(kept)) {
    thread_ = std::thread([this, name = std::move(display_name), screen] { run(name, screen); });
  }
  ~PictureUpload() {
    if (thread_.joinable()) thread_.join();
#ifdef GDK_WINDOWING_X11
    if (display_ != nullptr) XCloseDisplay(display_);  // the pixmaps go with it
#endif
  }
  PictureUpload(const PictureUpload&) = delete;
  PictureUpload& operator=(const PictureUpload&) = delete;

  // Whether the pixmaps are there for true-colour windows of `depth` (GTK may choose another
  // visual than the screen's default, of the same format), waiting at most `limit`.
  bool ready(int depth, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    done_.wait_for(lock, limit, [this] { return finished_; });
    return finished_ && made_ && depth == depth_;
  }
#ifdef GDK_WINDOWING_X11
  Pixmap page() const {
    return page_;
  }
  Pixmap look() const {
    return look_;
  }
#endif

 private:
  void run(const std::string& name, int screen) {
    bool made = false;
#ifdef GDK_WINDOWING_X11
    display_ = XOpenDisplay(name.c_str());
    if (display_ != nullptr && screen < ScreenCount(display_)) {
      Visual* visual = DefaultVisual(display_, screen);
      const int depth = DefaultDepth(display_, screen);
      if (true_colour(visual, depth)) {
        const FirstLookRecord& record = kept_->record;
        const HolePainter hole(hole_of(record), record.scale, kept_->ring, kept_->disc);
        const Pixmaps pixmaps =
            make_pixmaps(display_, RootWindow(display_, screen), visual, depth, *kept_, hole, 0.0);
        // On the server before GTK's connection names them.
        XSync(display_, False);
        page_ = pixmaps.page;
        look_ = pixmaps.look;
        depth_ = depth;
        made = page_ != 0;
      }
    }
#else
    (void)name;
    (void)screen;
#endif
    const std::lock_guard lock(mutex_);
    made_ = made;
    finished_ = true;
    done_.notify_all();
  }

  std::shared_ptr<const FirstLookPictures> kept_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false, made_ = false;
  int depth_ = 0;
#ifdef GDK_WINDOWING_X11
  Display* display_ = nullptr;
  Pixmap page_ = 0, look_ = 0;
#endif
};

void EndPictureUpload::operator()(PictureUpload* upload) const {
  delete upload;
}

PictureUploadPtr upload_picture(std::shared_ptr<const FirstLookPictures> kept,
                                GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
  if (!kept || display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  return PictureUploadPtr(new PictureUpload(std::move(kept), gdk_display_get_name(display),
                                            gdk_x11_screen_get_screen_number(screen)));
#else
  (void)kept;
  (void)display;
  return nullptr;
#endif
}

struct FirstLook::Picture {
  std::shared_ptr<const FirstLookPictures> kept;
  cairo_surface_t* page;                 // over kept->page's pixels
  cairo_surface_t* on_screen = nullptr;  // its copy where the window is (an X pixmap)
#ifdef GDK_WINDOWING_X11
  Display* display = nullptr;
  Pixmap pixmap = 0;  // under on_screen, when made by dress() on GTK's connection
#endif
  PictureUploadPtr upload;  // or made by it, on a connection of its own
  std::unique_ptr<HolePainter> hole;
  explicit Picture(std::shared_ptr<const FirstLookPictures> pictures, PictureUploadPtr made)
      : kept(std::move(pictures)), upload(std::move(made)) {
    const FirstLookRecord& record = kept->record;
    // cairo only reads a source's pixels.
    page = cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(kept->page.data())),
        CAIRO_FORMAT_ARGB32, kept->width, kept->height, kept->width * 4);
    cairo_surface_set_device_scale(page, record.scale, record.scale);
    hole = std::make_unique<HolePainter>(hole_of(record), record.scale, kept->ring, kept->disc);
  }
  ~Picture() {
    cairo_surface_destroy(page);
    if (on_screen != nullptr) cairo_surface_destroy(on_screen);
#ifdef GDK_WINDOWING_X11
    if (pixmap != 0) XFreePixmap(display, pixmap);
#endif
    upload.reset();  // its connection last: it holds what on_screen drew from
  }
};

FirstLook::FirstLook(GtkWidget* widget, std::optional<std::string> directory, Language language,
                     std::shared_ptr<const FirstLookPictures> kept, PictureUploadPtr upload)
    : widget_(widget), directory_(std::move(directory)), language_(language) {
  if (kept) picture_ = std::make_unique<Picture>(std::move(kept), std::move(upload));
  g_signal_connect_after(widget_, "draw", G_CALLBACK(on_draw), this);
}

FirstLook::~FirstLook() {
  // The engine's answers still on their way find the look gone.
  g_cancellable_cancel(gone_.get());
  gone();
  g_signal_handlers_disconnect_by_data(widget_, this);
  let_page_move();
  close_capture();
}

bool FirstLook::showing() const {
  return over() && fits();
}

bool FirstLook::fits() const {
  if (!picture_) return false;
  const FirstLookRecord& record = picture_->kept->record;
  return first_look_fits(record, gtk_widget_get_allocated_width(widget_),
                         gtk_widget_get_allocated_height(widget_),
                         gtk_widget_get_scale_factor(widget_));
}

void FirstLook::dress(GtkWidget* window) {
  GdkWindow* surface = gtk_widget_get_window(window);
  if (!picture_ || surface == nullptr) return;
  const FirstLookRecord& record = picture_->kept->record;
  const int scale = gdk_window_get_scale_factor(surface);
  if (!first_look_fits(record, gdk_window_get_width(surface), gdk_window_get_height(surface),
                       scale)) {
    return;
  }
  stands_in_ = true;
#ifdef GDK_WINDOWING_X11
  if (!GDK_IS_X11_WINDOW(surface)) return;
  // The window system's own background of the window: the picture with the ring over it. Its
  // plain copy is kept where the window is, for GTK's frames too.
  Display* display = GDK_WINDOW_XDISPLAY(surface);
  const Window xid = GDK_WINDOW_XID(surface);
  GdkVisual* visual = gdk_window_get_visual(surface);
  Visual* xvisual = gdk_x11_visual_get_xvisual(visual);
  const int depth = gdk_visual_get_depth(visual);
  const int width = record.width * scale, height = record.height * scale;
  if (!true_colour(xvisual, depth)) return;
  Pixmaps pixmaps;
  bool own = false;  // made on GTK's connection, not by the upload
  if (picture_->upload && picture_->upload->ready(depth, UPLOAD_LIMIT)) {
    pixmaps = {picture_->upload->page(), picture_->upload->look()};
    g_debug("first look: on the X server already");
  } else {
    pixmaps = make_pixmaps(display, xid, xvisual, depth, *picture_->kept, *picture_->hole,
                           held_at_.value_or(0.0));
    own = true;
  }
  if (pixmaps.page == 0) return;
  picture_->on_screen = cairo_xlib_surface_create(display, pixmaps.page, xvisual, width, height);
  cairo_surface_set_device_scale(picture_->on_screen, scale, scale);
  if (own) {
    picture_->pixmap = pixmaps.page;
    picture_->display = display;
  }
  XSetWindowBackgroundPixmap(display, xid, pixmaps.look);
  if (own) XFreePixmap(display, pixmaps.look);  // the window keeps it
  dressed_ = window;
#else
  (void)window;
#endif
}

void FirstLook::undress() {
#ifdef GDK_WINDOWING_X11
  if (dressed_ == nullptr) return;
  // GTK draws the window from now on; what the window system fills in (a resize) is the page's
  // plain colour again.
  GdkWindow* surface = gtk_widget_get_window(dressed_);
  if (surface != nullptr) {
    XSetWindowBackground(GDK_WINDOW_XDISPLAY(surface), GDK_WINDOW_XID(surface), PAGE_PIXEL);
  }
  dressed_ = nullptr;
#endif
}

gint64 FirstLook::start_turning() {
  origin_ = g_get_monotonic_time();
  if (picture_ && mode_ != Mode::Gone && tick_ == 0) {
    tick_ = gtk_widget_add_tick_callback(widget_, on_tick, this, nullptr);
  }
  return origin_;
}

void FirstLook::hold_drawing(GtkWidget* view, std::function<bool()> ring_shown) {
  if (mode_ == Mode::Gone) return;
  if (mode_ == Mode::Over) mode_ = Mode::Held;
  g_signal_connect(view, "draw", G_CALLBACK(on_view_draw), this);
  view_ = view;
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  ring_shown_ = std::move(ring_shown);
}

gboolean FirstLook::on_view_draw(GtkWidget* view, cairo_t* cr, gpointer self) {
  auto& look = *static_cast<FirstLook*>(self);
  look.under_dialogs(view);  // the engine's dialog is drawn by the view
  if (look.mode_ == Mode::Under) look.paint_under(view, cr);
  if (look.mode_ != Mode::Held) return FALSE;  // the view draws what it has (over it)
  if (look.showing()) return TRUE;             // nothing else draws it
  // Without a picture too: drawn before its process has begun a page, the view would wait for
  // that process in the main thread (half a second at the first start with WebKitGTK 2.52).
  gdk_cairo_set_source_rgba(cr, &PAGE_BACKGROUND);
  cairo_paint(cr);
  return TRUE;
}

void FirstLook::under_dialogs(GtkWidget* view) {
  // The engine asks the player something (a proxy's sign-in) before any page shows: its dialog
  // comes over the picture.
  if (over() && view != nullptr && !engine_dialogs(view).empty()) {
    g_debug("first look: under the web engine's dialog");
    page_begun(true);
  }
}

void FirstLook::paint_under(GtkWidget* view, cairo_t* cr) const {
  int x = 0, y = 0;
  if (!fits() || !gtk_widget_translate_coordinates(widget_, view, 0, 0, &x, &y)) return;
  const Picture& picture = *picture_;
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_set_source_surface(cr, picture.on_screen != nullptr ? picture.on_screen : picture.page, 0,
                           0);
  cairo_paint(cr);
  if (!ring_shown_ || !ring_shown_()) paint_hole(cr);
  cairo_restore(cr);
}

void FirstLook::paint_hole(cairo_t* cr) const {
  const double seconds =
      origin_ != 0 ? static_cast<double>(g_get_monotonic_time() - origin_) / 1e6 : 0.0;
  picture_->hole->paint(cr, held_at_.value_or(seconds));
}

void FirstLook::page_begun(bool web_page) {
  if (mode_ == Mode::Held) {
    mode_ = Mode::Over;
    if (view_ != nullptr) gtk_widget_queue_draw(view_);
  }
  if (web_page) go_under();
}

void FirstLook::go_under() {
  if (mode_ != Mode::Over) return;
  mode_ = Mode::Under;
  if (view_ == nullptr) {
    gone();
    return;
  }
  gtk_widget_queue_draw(widget_);
}

void FirstLook::end() {
  page_begun(true);
  if (mode_ == Mode::Gone || under_timer_.armed()) return;
  const bool shown = fits();
  g_debug("first look: %s", shown ? "the engine's page took over" : "none shown");
  if (!shown) {
    gone();
    return;
  }
  under_timer_.arm(UNDER_AFTER_END, [this] { gone(); });
}

void FirstLook::gone() {
  under_timer_.cancel();
  if (tick_ != 0) gtk_widget_remove_tick_callback(widget_, tick_);
  tick_ = 0;
  if (view_ != nullptr) {
    g_signal_handlers_disconnect_by_func(view_, reinterpret_cast<gpointer>(on_view_draw), this);
    if (mode_ != Mode::Gone) gtk_widget_queue_draw(view_);
    g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    view_ = nullptr;
  }
  if (over()) gtk_widget_queue_draw(widget_);
  mode_ = Mode::Gone;
}

gboolean FirstLook::on_tick(GtkWidget* widget, GdkFrameClock*, gpointer self) {
  auto& look = *static_cast<FirstLook*>(self);
  if (look.fits() && !(look.mode_ == Mode::Under && look.ring_shown_ && look.ring_shown_())) {
    gtk_widget_queue_draw_region(widget, look.picture_->hole->turning());
  }
  return G_SOURCE_CONTINUE;
}

gboolean FirstLook::on_draw(GtkWidget* widget, cairo_t* cr, gpointer self) {
  auto& look = *static_cast<FirstLook*>(self);
  look.under_dialogs(look.view_);
  if (!look.first_frame_) {
    look.first_frame_ = true;
    look.width_ = gtk_widget_get_allocated_width(widget);
    look.height_ = gtk_widget_get_allocated_height(widget);
    look.scale_ = gtk_widget_get_scale_factor(widget);
    g_debug("first look: %s", look.showing() ? "the page as it was kept" : "no picture fits");
    look.undress();
  }
  if (!look.showing()) return FALSE;
  Picture& picture = *look.picture_;
  if (picture.on_screen == nullptr) {
    // Where the window is: painted from there at each frame, not sent to the screen each time.
    picture.on_screen =
        gdk_window_create_similar_surface(gtk_widget_get_window(widget), CAIRO_CONTENT_COLOR,
                                          picture.kept->record.width, picture.kept->record.height);
    cairo_t* copy = cairo_create(picture.on_screen);
    cairo_set_source_surface(copy, picture.page, 0, 0);
    cairo_paint(copy);
    cairo_destroy(copy);
  }
  cairo_set_source_surface(cr, picture.on_screen, 0, 0);
  cairo_paint(cr);
  look.paint_hole(cr);
  return FALSE;
}

namespace {

// The picture and its record, saved on a thread of the pool: PNG compression takes tens of
// milliseconds.
struct Saving {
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

void FirstLook::hold_page_still(WebKitWebView* view) {
  if (stands_in_ || !directory_ || still_) return;
  still_in_ = retain(webkit_web_view_get_user_content_manager(view));
  if (!still_in_) return;
  still_ = webkit_user_style_sheet_new(STILL_DOTS, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(still_in_.get(), still_);
}

void FirstLook::let_page_move() {
  if (still_ == nullptr) return;
  if (still_in_) webkit_user_content_manager_remove_style_sheet(still_in_.get(), still_);
  webkit_user_style_sheet_unref(still_);
  still_ = nullptr;
  still_in_.reset();
}

void FirstLook::keep_picture(WebKitWebView* view, const std::optional<HoleSpot>& hole) {
  if (keeping_ || !directory_ || width_ <= 0 || height_ <= 0) return;
  keeping_ = true;
  if (picture_ && first_look_fits(picture_->kept->record, width_, height_, scale_)) {
    return;  // the kept one fits
  }
  if (!hole) {
    let_page_move();
    return;  // the game came first: nothing to keep this time
  }
  if (hole->state != PageState::Checking) {
    // The offline page came first (the host failed at once): the waiting page is painted out of
    // sight instead. No game runs meanwhile.
    let_page_move();
    paint_out_of_sight(view);
    return;
  }
  kept_ = {width_,  height_, scale_,    language_, first_look_page_digest(language_),
           hole->x, hole->y, hole->size};
  // Painted by the engine from the page on the screen, in its own process; the game is asked for
  // only after (its load reaches the same process after this).
  snapshot(view);
}

void FirstLook::snapshot(WebKitWebView* view) {
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, gone_.get(),
      [](GObject* source, GAsyncResult* result, gpointer self) {
        g_autoptr(GError) error = nullptr;
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the look is gone
        static_cast<FirstLook*>(self)->painted(surface);
        if (surface != nullptr) cairo_surface_destroy(surface);
      },
      this);
}

void FirstLook::paint_out_of_sight(WebKitWebView* beside) {
  capture_window_ = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(capture_window_), width_, height_);
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  g_autoptr(WebKitUserStyleSheet) still =
      webkit_user_style_sheet_new(STILL_DOTS, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, still);
  // In the web process of the view beside it: no process of its own to start.
  auto* capture = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", beside,
                                               "user-content-manager", content, nullptr));
  webkit_web_view_set_background_color(capture, &PAGE_BACKGROUND);
  gtk_container_add(GTK_CONTAINER(capture_window_), GTK_WIDGET(capture));
  gtk_widget_show_all(capture_window_);
  g_signal_connect(capture, "load-changed", G_CALLBACK(on_capture_loaded), this);
  webkit_web_view_load_html(
      capture, render_offline_page(language_, PageState::Checking, RingMotion::Drawn).c_str(),
      nullptr);
}

void FirstLook::on_capture_loaded(WebKitWebView* capture, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_data(capture, self);
  webkit_web_view_evaluate_javascript(
      capture, HOLE_SCRIPT, -1, nullptr, nullptr, static_cast<FirstLook*>(self)->gone_.get(),
      [](GObject* source, GAsyncResult* result, gpointer look) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(JSCValue) value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the look is gone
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
  snapshot(capture);
}

void FirstLook::close_capture() {
  if (capture_window_ != nullptr) gtk_widget_destroy(capture_window_);
  capture_window_ = nullptr;
}

void FirstLook::painted(cairo_surface_t* surface) {
  // Painted at another size than the first frame's (the window changed meanwhile): not kept.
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
    cairo_surface_set_device_scale(surface, 1, 1);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    auto* saving = new Saving{*directory_, kept_, opaque};
    g_autoptr(GTask) task = g_task_new(nullptr, nullptr, nullptr, nullptr);
    g_task_set_task_data(task, saving, [](gpointer data) { delete static_cast<Saving*>(data); });
    g_task_run_in_thread(task, save_in_thread);
    g_debug("first look: kept for %dx%d at scale %d", kept_.width, kept_.height, kept_.scale);
  }
  let_page_move();
  close_capture();
}
