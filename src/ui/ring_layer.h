#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "page/hole_layers.h"
#include "page/offline_page.h"

// Where the built-in page has its hole, and in which state: its top left corner and size in CSS
// pixels (the view's).
struct HoleSpot {
  PageState state = PageState::Checking;
  double x = 0, y = 0, size = 0;
  bool operator==(const HoleSpot&) const = default;
};

// The hole as the program paints it (page/hole_layers.h): its ring and disc painted once for a
// spot and a scale, the ring turned at each frame.
class HolePainter {
 public:
  HolePainter(const HoleSpot& spot, double scale);
  // With its pictures painted already (for this spot and scale).
  HolePainter(const HoleSpot& spot, double scale, const HoleImage& ring, const HoleImage& disc);
  ~HolePainter();
  HolePainter(const HolePainter&) = delete;
  HolePainter& operator=(const HolePainter&) = delete;

  bool fits(const HoleSpot& spot, double scale) const;
  // What the pictures cover at any angle, in the view's pixels.
  GdkRectangle reach() const;
  // What changes when the ring turns, in the view's pixels: its ring alone (page/hole_layers.h),
  // a fraction of reach(). Each frame draws that again.
  const cairo_region_t* turning() const { return turning_; }
  // The hole `seconds` into the ring's turns, in the view's coordinates.
  void paint(cairo_t* cr, double seconds) const;

 private:
  HoleSpot spot_;
  double scale_;
  HoleBoxes boxes_;
  cairo_surface_t* ring_;
  cairo_surface_t* disc_;
  cairo_region_t* turning_;
};

// Where the web engine shows widgets of its own over the page in `view` (its sign-in dialog, say),
// in the view's coordinates: nothing of the program's may cover them.
std::vector<GdkRectangle> engine_dialogs(GtkWidget* view);

// Turns the built-in page's ring over the web view when the page leaves its hole to the program
// (its html element has the class of RingMotion::Drawn): the web engine paints the page once, and
// on each frame of the window only the hole's square is put on the screen again, from pictures
// painted once (page/hole_layers.h) with the ring's turned. Where every frame of a page is
// painted on the CPU, that costs a fraction of the web engine turning it. Main thread.
class RingLayer {
 public:
  explicit RingLayer(WebKitWebView* view);
  ~RingLayer();
  RingLayer(const RingLayer&) = delete;
  RingLayer& operator=(const RingLayer&) = delete;

  // Has each page that leaves its hole to the program say where it is, to the handler
  // HOLE_HANDLER of `manager`: before its first frame, once it is on the screen, and whenever its
  // viewport changes.
  static void install(WebKitUserContentManager* manager);
  static constexpr const char* HOLE_HANDLER = "tarvikHole";
  // The built-in page said where its hole is (what HOLE_HANDLER received from it).
  void page_said(const std::string& answer);
  // Another page has come: nothing is drawn over it.
  void hide();

  // Where and how the hole is drawn, as the page said (for tests).
  using Hole = HoleSpot;
  const std::optional<Hole>& hole() const { return hole_; }
  // The next page's ring turns on from `origin` (a frame time): it takes over one already on the
  // screen.
  void continue_from(gint64 origin) { origin_ = origin; }
  // When the shown ring turns from (a frame time); 0 before its first frame.
  gint64 turning_since() const { return started_; }
  // Told once a page of the view is on the screen: the built-in page (its ring with it) or a web
  // page.
  void on_page_on_screen(std::function<void()> listener) {
    page_on_screen_listener_ = std::move(listener);
  }
  // Told whenever a page of the view says anything: its web process has begun it (a web page, or
  // the built-in page that leaves its hole to the program).
  void on_page_begun(std::function<void(bool web_page)> listener) {
    page_begun_listener_ = std::move(listener);
  }
  // Holds the ring at `seconds` into its turns, as a page's animation can be paused (screenshots
  // and tests).
  void hold_at(double seconds) { held_at_ = seconds; }

 private:
  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self);
  static gboolean on_tick(GtkWidget*, GdkFrameClock*, gpointer self);
  void show(Hole hole);
  // The whole hole, or only what the ring's turn changes.
  void queue_hole_draw(bool turned_only = false);
  const HolePainter& pictures();  // of hole_, painted when it first shows

  WebKitWebView* view_;
  std::optional<Hole> hole_;
  std::unique_ptr<HolePainter> pictures_;
  gint64 started_ = 0;  // frame time of the first frame drawn for this page
  gint64 origin_ = 0;   // or where the next page's ring takes over from
  std::function<void()> page_on_screen_listener_;
  std::function<void(bool web_page)> page_begun_listener_;
  std::optional<double> held_at_;
  guint tick_ = 0;
  bool page_on_screen_ = false;  // the web engine has shown a whole picture of this page
};
