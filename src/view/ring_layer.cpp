/*
 * Draws the turning ring and the still disc of the built-in page over the web view, for pages that
 * leave this to the program. A script reports the hole's state and place, page_said parses the
 * answer, and show stores it and starts a tick callback that requests a redraw for each frame.
 * on_draw then works out the angle from the elapsed time and paints two cached pictures. A resize
 * asks the page again, and hide stops it all.
 */
#include "view/ring_layer.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <tuple>

#include "page/hole_layers.h"

namespace {

// The page's own answer, in the program's world: "STATE X Y SIZE" of the hole in CSS pixels, or
// nothing when the page turns its ring itself.
constexpr const char* ASK_HOLE =
    "(function() {"
    " if (!document.documentElement.classList.contains('drawn')) return '';"
    " var hole = document.querySelector('.hole').getBoundingClientRect();"
    " return [document.body.className, hole.left, hole.top, hole.width].join(' ');"
    "})()";
// Scripts in a world of their own share the page's DOM but not its variables. The message handler
// is registered in this same world, because a script sees only its own world's handlers.
constexpr const char* PROGRAM_WORLD = "tarvik-korvo";
constexpr const char* SAY_HOLE_FORMAT =
    "(function() { var hole = %s;"
    " if (hole) window.webkit.messageHandlers.%s.postMessage(hole); })()";

std::optional<PageState> state_of(const std::string& body_class) {
  for (PageState state : {PageState::Checking, PageState::Offline, PageState::Crashed}) {
    if (body_class == page_state_class(state)) return state;
  }
  return std::nullopt;
}

// Copies row by row because cairo's stride may be wider than the image. Cairo must be flushed
// before its memory is written directly and told afterwards that it changed.
cairo_surface_t* surface_of(const HoleImage& image, double scale) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < image.height; ++y) {
    std::copy_n(image.pixels.data() + static_cast<std::size_t>(y) * image.width, image.width,
                reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride));
  }
  cairo_surface_mark_dirty(surface);
  cairo_surface_set_device_scale(surface, scale, scale);
  return surface;
}

}  // namespace

// The pictures are painted from `boxes`, so `boxes` has to stay declared before them: members are
// initialized in the order of declaration.
struct RingLayer::Pictures {
  Hole hole;
  double scale;
  HoleBoxes boxes;
  cairo_surface_t* ring;
  cairo_surface_t* disc;
  Pictures(const Hole& h, double s)
      : hole(h),
        scale(s),
        boxes(hole_boxes(h.x, h.y, h.size, s)),
        ring(surface_of(paint_ring(boxes.ring.width, boxes.ring.height, s, h.state), s)),
        disc(surface_of(paint_disc(boxes.disc.width, boxes.disc.height, s), s)) {}
  ~Pictures() {
    cairo_surface_destroy(ring);
    cairo_surface_destroy(disc);
  }
  // Compares the resulting boxes, not the raw position, so a hole that ends up in equal boxes
  // needs no new painting.
  bool fits(const Hole& h, double s) const {
    return h.state == hole.state && s == scale && hole_boxes(h.x, h.y, h.size, s) == boxes;
  }
};

RingLayer::RingLayer(WebKitWebView* view) : view_(view) {
  g_signal_connect_after(view, "draw", G_CALLBACK(on_draw), this);
  g_signal_connect(view, "size-allocate", G_CALLBACK(on_size_allocate), this);
}

RingLayer::~RingLayer() {
  hide();
  g_signal_handlers_disconnect_by_data(view_, this);
}

void RingLayer::page_loaded(bool built_in) {
  if (built_in) ask_page();
}

// The redraw is queued while `hole_` is still set, since queue_hole_draw reads the place from it;
// that redraw then clears the ring from the view.
void RingLayer::hide() {
  if (asking_ != nullptr) {
    g_cancellable_cancel(asking_);
    g_clear_object(&asking_);
  }
  if (tick_ != 0) gtk_widget_remove_tick_callback(GTK_WIDGET(view_), tick_);
  tick_ = 0;
  if (hole_) queue_hole_draw();
  hole_.reset();
}

// A new question cancels the one under way, so an outdated layout cannot overwrite a newer one.
void RingLayer::ask_page() {
  if (asking_ != nullptr) g_cancellable_cancel(asking_);
  g_clear_object(&asking_);
  asking_ = g_cancellable_new();
  webkit_web_view_evaluate_javascript(
      view_, ASK_HOLE, -1, PROGRAM_WORLD, nullptr, asking_,
      [](GObject* source, GAsyncResult* result, gpointer self) {
        g_autoptr(GError) error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // This test comes before `self` is touched: the destructor cancels through hide(), so
        // after a cancellation the layer may no longer exist.
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // gone or hidden
        auto& layer = *static_cast<RingLayer*>(self);
        g_clear_object(&layer.asking_);
        if (value == nullptr) return;
        g_autofree gchar* text = jsc_value_to_string(value);
        g_object_unref(value);
        layer.page_said(text != nullptr ? text : "");
      },
      this);
}

void RingLayer::install(WebKitUserContentManager* manager) {
  // ASK_HOLE becomes the value of `hole` in the script. An empty answer is falsy, so pages that
  // turn their own ring post nothing.
  g_autofree gchar* source = g_strdup_printf(SAY_HOLE_FORMAT, ASK_HOLE, HOLE_HANDLER);
  g_autoptr(WebKitUserScript) say_hole = webkit_user_script_new_for_world(
      source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
      PROGRAM_WORLD, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, say_hole);
  (void)webkit_user_content_manager_register_script_message_handler_in_world(manager, HOLE_HANDLER,
                                                                             PROGRAM_WORLD);
}

// Expects four words, such as a state class followed by "100 80 240". A missing number or an
// unknown class leaves the present hole as it is.
void RingLayer::page_said(const std::string& answer) {
  std::istringstream words(answer);
  std::string body_class;
  Hole hole;
  if (!(words >> body_class >> hole.x >> hole.y >> hole.size)) return;  // it turns its own ring
  if (auto state = state_of(body_class)) {
    hole.state = *state;
    show(hole);
  }
}

void RingLayer::show(Hole hole) {
  if (hole_ && *hole_ == hole) return;
  if (hole_) queue_hole_draw();  // where it was
  // The clock restarts only when no hole was showing, so a hole that moves or changes state keeps
  // its running time and the ring does not jump back to its start.
  if (!hole_) started_ = 0;
  hole_ = hole;
  if (tick_ == 0) tick_ = gtk_widget_add_tick_callback(GTK_WIDGET(view_), on_tick, this, nullptr);
  queue_hole_draw();
}

void RingLayer::queue_hole_draw() {
  // The disc's glow reaches furthest: about half its box and 100 pixels beyond.
  const double reach = hole_->size * 0.28 + 100;
  const double cx = hole_->x + hole_->size / 2, cy = hole_->y + hole_->size / 2;
  gtk_widget_queue_draw_area(GTK_WIDGET(view_), static_cast<int>(std::floor(cx - reach)),
                             static_cast<int>(std::floor(cy - reach)),
                             static_cast<int>(std::ceil(2 * reach)) + 1,
                             static_cast<int>(std::ceil(2 * reach)) + 1);
}

gboolean RingLayer::on_tick(GtkWidget*, GdkFrameClock*, gpointer self) {
  static_cast<RingLayer*>(self)->queue_hole_draw();
  return G_SOURCE_CONTINUE;
}

void RingLayer::on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self) {
  auto& layer = *static_cast<RingLayer*>(self);
  // Asked only while a ring shows; the old place stays in use until the answer arrives.
  if (layer.hole_) layer.ask_page();  // the page lays itself out again
}

gboolean RingLayer::on_draw(GtkWidget* widget, cairo_t* cr, gpointer self) {
  auto& layer = *static_cast<RingLayer*>(self);
  if (!layer.hole_) return FALSE;
  const double scale = gtk_widget_get_scale_factor(widget);
  if (!layer.pictures_ || !layer.pictures_->fits(*layer.hole_, scale)) {
    layer.pictures_ = std::make_unique<Pictures>(*layer.hole_, scale);
  }
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
  const gint64 now =
      clock != nullptr ? gdk_frame_clock_get_frame_time(clock) : g_get_monotonic_time();
  // The clock starts at the first frame drawn, not at show(), so the ring begins at angle 0.
  if (layer.started_ == 0) layer.started_ = now;
  const double seconds = layer.held_at_.value_or(static_cast<double>(now - layer.started_) / 1e6);
  // Keeps only the unfinished part of a turn: were a turn 8 seconds, 10 seconds would give 0.25, a
  // quarter turn.
  const double turn = std::fmod(seconds / ring_turn_seconds(layer.hole_->state), 1.0);
  const Pictures& pictures = *layer.pictures_;
  for (const auto& [picture, box, angle] :
       {std::tuple{pictures.ring, pictures.boxes.ring, turn * 2 * M_PI},
        std::tuple{pictures.disc, pictures.boxes.disc, 0.0}}) {
    const double half_width = cairo_image_surface_get_width(picture) / scale / 2;
    const double half_height = cairo_image_surface_get_height(picture) / scale / 2;
    cairo_save(cr);
    // Boxes are in device pixels, hence the divisions by scale. The origin moves to the pivot
    // before rotating, and the picture is then placed relative to it, so the ring turns about the
    // pivot even when its box is centred elsewhere.
    cairo_translate(cr, box.pivot_x / scale, box.pivot_y / scale);
    cairo_rotate(cr, angle);
    cairo_set_source_surface(cr, picture, (box.centre_x - box.pivot_x) / scale - half_width,
                             (box.centre_y - box.pivot_y) / scale - half_height);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  return FALSE;
}
