#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "page/offline_page.h"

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

  // Where and how the hole is drawn, as the page said (for tests): its state, its top left
  // corner and size in the view's pixels.
  struct Hole {
    PageState state = PageState::Checking;
    double x = 0, y = 0, size = 0;
    bool operator==(const Hole&) const = default;
  };
  const std::optional<Hole>& hole() const { return hole_; }
  // Holds the ring at `seconds` into its turns, as a page's animation can be paused (screenshots
  // and tests).
  void hold_at(double seconds) { held_at_ = seconds; }

 private:
  struct Pictures;
  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self);
  static gboolean on_tick(GtkWidget*, GdkFrameClock*, gpointer self);
  void show(Hole hole);
  void queue_hole_draw();
  const Pictures& pictures();  // of hole_, painted when it first shows

  WebKitWebView* view_;
  std::optional<Hole> hole_;
  std::unique_ptr<Pictures> pictures_;
  gint64 started_ = 0;  // frame time of the first frame drawn for this page
  std::optional<double> held_at_;
  guint tick_ = 0;
  bool page_on_screen_ = false;  // the web engine has shown a whole picture of this page
};
