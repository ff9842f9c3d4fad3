#include "ui/ring_layer.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <tuple>
#include <utility>

#include "page/hole_layers.h"

namespace {

// The page says, to the program's handler, "WHEN STATE X Y SIZE" of its hole in CSS pixels (any
// other page says "begun" when it is parsed and "painted" once the web engine has put a whole
// picture of it on the screen):
// once as soon as it is parsed ("parsed"), so that the
// ring comes with its first frame, and again after its second frame ("shown"), when the web
// engine has put a whole picture of it on the screen. Until then the program redraws the whole
// view with the ring, not the ring's square alone: the engine paints its first picture of a page
// into whatever is being drawn at that moment, and the rest of the window would stay empty.
// It says it again each time its viewport changes ("moved"), from the web process itself: the
// view's new size reaches the page later than the view has it, after some frames when the window
// is resized quickly.
constexpr const char* SAY_HOLE_FORMAT =
    "(function() {"
    " var handler = window.webkit.messageHandlers.%s;"
    " if (!document.documentElement.classList.contains('drawn')) {"
    "  handler.postMessage('begun');"
    "  requestAnimationFrame(function() { requestAnimationFrame(function() {"
    "   handler.postMessage('painted'); }); });"
    "  return;"
    " }"
    " function say(when) {"
    "  var hole = document.querySelector('.hole').getBoundingClientRect();"
    "  handler.postMessage("
    "   [when, document.body.className, hole.left, hole.top, hole.width].join(' '));"
    " }"
    " say('parsed');"
    " requestAnimationFrame(function() { requestAnimationFrame(function() { say('shown'); }); });"
    " addEventListener('resize', function() { say('moved'); });"
    "})()";
constexpr const char* PROGRAM_WORLD = "tarvik-korvo";

std::optional<PageState> state_of(const std::string& body_class) {
  for (PageState state : {PageState::Checking, PageState::Offline, PageState::Crashed}) {
    if (body_class == page_state_class(state)) return state;
  }
  return std::nullopt;
}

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

// The ring's turning pixels about its pivot, in the view's pixels: a half pixel more each way for
// the pivot beside the picture's centre, and one for the picture's smoothing. In bands of 16
// rows: each rectangle costs the X server a little of its own.
constexpr int BAND = 16;
cairo_region_t* turning_region(const HoleImage& ring, const HoleBoxes::Box& box, double scale) {
  const RingSpan span = ring_span(ring);
  std::vector<cairo_rectangle_int_t> rects;
  for (const PixelRect& rect :
       annulus_cover(box.pivot_x, box.pivot_y, std::max(0.0, span.inner - 1.5), span.outer + 1.5,
                     static_cast<int>(std::ceil(16 * scale)))) {
    const int x0 = static_cast<int>(std::floor(rect.x / scale));
    const int y0 = static_cast<int>(std::floor(rect.y / scale));
    rects.push_back({x0, y0, static_cast<int>(std::ceil((rect.x + rect.width) / scale)) - x0,
                     static_cast<int>(std::ceil((rect.y + rect.height) / scale)) - y0});
  }
  return cairo_region_create_rectangles(rects.data(), static_cast<int>(rects.size()));
}

HolePainter::HolePainter(const HoleSpot& spot, double scale)
    : HolePainter(
          spot, scale,
          paint_ring(hole_boxes(spot.x, spot.y, spot.size, scale).ring.width,
                     hole_boxes(spot.x, spot.y, spot.size, scale).ring.height, scale, spot.state),
          paint_disc(hole_boxes(spot.x, spot.y, spot.size, scale).disc.width,
                     hole_boxes(spot.x, spot.y, spot.size, scale).disc.height, scale)) {}

HolePainter::HolePainter(const HoleSpot& spot, double scale, const HoleImage& ring,
                         const HoleImage& disc)
    : spot_(spot),
      scale_(scale),
      boxes_(hole_boxes(spot.x, spot.y, spot.size, scale)),
      ring_(surface_of(ring, scale)),
      disc_(surface_of(disc, scale)),
      turning_(turning_region(ring, boxes_.ring, scale)) {}

HolePainter::~HolePainter() {
  cairo_surface_destroy(ring_);
  cairo_surface_destroy(disc_);
  cairo_region_destroy(turning_);
}

bool HolePainter::fits(const HoleSpot& spot, double scale) const {
  return spot.state == spot_.state && scale == scale_ &&
         hole_boxes(spot.x, spot.y, spot.size, scale) == boxes_;
}

GdkRectangle HolePainter::reach() const {
  double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
  for (const auto& [picture, box, turns] :
       {std::tuple{ring_, boxes_.ring, true}, std::tuple{disc_, boxes_.disc, false}}) {
    const double half_width = cairo_image_surface_get_width(picture) / 2.0;
    const double half_height = cairo_image_surface_get_height(picture) / 2.0;
    double x = half_width, y = half_height, cx = box.centre_x, cy = box.centre_y;
    if (turns) {
      x = y = std::hypot(half_width, half_height) +
              std::hypot(box.centre_x - box.pivot_x, box.centre_y - box.pivot_y);
      cx = box.pivot_x;
      cy = box.pivot_y;
    }
    left = std::min(left, cx - x);
    top = std::min(top, cy - y);
    right = std::max(right, cx + x);
    bottom = std::max(bottom, cy + y);
  }
  // Whole pixels of the view, one more on each side for the pictures' smoothing.
  const int x0 = static_cast<int>(std::floor(left / scale_)) - 1;
  const int y0 = static_cast<int>(std::floor(top / scale_)) - 1;
  return {x0, y0, static_cast<int>(std::ceil(right / scale_)) + 1 - x0,
          static_cast<int>(std::ceil(bottom / scale_)) + 1 - y0};
}

void HolePainter::paint(cairo_t* cr, double seconds) const {
  const double turn = std::fmod(seconds / ring_turn_seconds(spot_.state), 1.0);
  for (const auto& [picture, box, angle] :
       {std::tuple{ring_, boxes_.ring, turn * 2 * M_PI}, std::tuple{disc_, boxes_.disc, 0.0}}) {
    const double half_width = cairo_image_surface_get_width(picture) / scale_ / 2;
    const double half_height = cairo_image_surface_get_height(picture) / scale_ / 2;
    cairo_save(cr);
    cairo_translate(cr, box.pivot_x / scale_, box.pivot_y / scale_);
    cairo_rotate(cr, angle);
    cairo_set_source_surface(cr, picture, (box.centre_x - box.pivot_x) / scale_ - half_width,
                             (box.centre_y - box.pivot_y) / scale_ - half_height);
    // The turned ring by its nearest pixels: a blurred gradient, it stays within 8/255 of the
    // smoothed turn but in a few pixels (the page's own ring's test), at half the cost per frame.
    if (angle != 0.0) cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_FAST);
    cairo_paint(cr);
    cairo_restore(cr);
  }
}

std::vector<GdkRectangle> engine_dialogs(GtkWidget* view) {
  std::pair<GtkWidget*, std::vector<GdkRectangle>> found{view, {}};
  gtk_container_forall(
      GTK_CONTAINER(view),
      [](GtkWidget* child, gpointer data) {
        auto& [parent, areas] =
            *static_cast<std::pair<GtkWidget*, std::vector<GdkRectangle>>*>(data);
        if (!gtk_widget_get_visible(child)) return;
        int x = 0, y = 0;
        if (!gtk_widget_translate_coordinates(child, parent, 0, 0, &x, &y)) return;
        areas.push_back(
            {x, y, gtk_widget_get_allocated_width(child), gtk_widget_get_allocated_height(child)});
      },
      &found);
  return found.second;
}

RingLayer::RingLayer(WebKitWebView* view) : view_(view) {
  g_signal_connect_after(view, "draw", G_CALLBACK(on_draw), this);
}

RingLayer::~RingLayer() {
  hide();
  g_signal_handlers_disconnect_by_data(view_, this);
}

void RingLayer::hide() {
  page_on_screen_ = false;
  if (tick_ != 0) gtk_widget_remove_tick_callback(GTK_WIDGET(view_), tick_);
  tick_ = 0;
  if (hole_) queue_hole_draw();
  hole_.reset();
}

void RingLayer::install(WebKitUserContentManager* manager) {
  g_autofree gchar* source = g_strdup_printf(SAY_HOLE_FORMAT, HOLE_HANDLER);
  g_autoptr(WebKitUserScript) say_hole = webkit_user_script_new_for_world(
      source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
      PROGRAM_WORLD, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, say_hole);
  (void)webkit_user_content_manager_register_script_message_handler_in_world(manager, HOLE_HANDLER,
                                                                             PROGRAM_WORLD);
}

void RingLayer::page_said(const std::string& answer) {
  if (page_begun_listener_) page_begun_listener_(answer == "begun" || answer == "painted");
  if (answer == "begun") return;
  if (answer == "painted") {
    if (!page_on_screen_ && page_on_screen_listener_) page_on_screen_listener_();
    page_on_screen_ = true;
    return;
  }
  std::istringstream words(answer);
  std::string when, body_class;
  Hole hole;
  if (!(words >> when >> body_class >> hole.x >> hole.y >> hole.size)) return;
  if (auto state = state_of(body_class)) {
    hole.state = *state;
    show(hole);
    if (when == "shown" && !page_on_screen_) {
      page_on_screen_ = true;
      if (page_on_screen_listener_) page_on_screen_listener_();
    }
  }
}

void RingLayer::show(Hole hole) {
  if (hole_ && *hole_ == hole) return;
  if (hole_) queue_hole_draw();  // where it was
  if (!hole_) started_ = std::exchange(origin_, 0);
  hole_ = hole;
  if (tick_ == 0) tick_ = gtk_widget_add_tick_callback(GTK_WIDGET(view_), on_tick, this, nullptr);
  queue_hole_draw();
}

const HolePainter& RingLayer::pictures() {
  const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
  if (!pictures_ || !pictures_->fits(*hole_, scale)) {
    pictures_ = std::make_unique<HolePainter>(*hole_, scale);
  }
  return *pictures_;
}

void RingLayer::queue_hole_draw(bool turned_only) {
  if (!page_on_screen_) {
    gtk_widget_queue_draw(GTK_WIDGET(view_));
    return;
  }
  if (turned_only) {
    gtk_widget_queue_draw_region(GTK_WIDGET(view_), pictures().turning());
    return;
  }
  const GdkRectangle reach = pictures().reach();
  gtk_widget_queue_draw_area(GTK_WIDGET(view_), reach.x, reach.y, reach.width, reach.height);
}

gboolean RingLayer::on_tick(GtkWidget*, GdkFrameClock*, gpointer self) {
  // A frame further: only the ring has moved.
  static_cast<RingLayer*>(self)->queue_hole_draw(true);
  return G_SOURCE_CONTINUE;
}

gboolean RingLayer::on_draw(GtkWidget* widget, cairo_t* cr, gpointer self) {
  auto& layer = *static_cast<RingLayer*>(self);
  if (!layer.hole_) return FALSE;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
  const gint64 now =
      clock != nullptr ? gdk_frame_clock_get_frame_time(clock) : g_get_monotonic_time();
  if (layer.started_ == 0) layer.started_ = now;
  const double seconds = layer.held_at_.value_or(static_cast<double>(now - layer.started_) / 1e6);
  // Under the engine's own dialogs, which the view has drawn already.
  const std::vector<GdkRectangle> dialogs = engine_dialogs(widget);
  cairo_save(cr);
  if (!dialogs.empty()) {
    cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget),
                    gtk_widget_get_allocated_height(widget));
    for (const GdkRectangle& area : dialogs) {
      cairo_rectangle(cr, area.x, area.y, area.width, area.height);
    }
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(cr);
  }
  layer.pictures().paint(cr, seconds);
  cairo_restore(cr);
  return FALSE;
}
