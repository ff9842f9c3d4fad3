#pragma once

#include <cstdint>
#include <vector>

#include "page/offline_page.h"

// The built-in page's black hole as pictures: its ring and its disc, painted as the page's
// stylesheet paints them, so that the program can show the ring turning without the web engine
// painting anything (where every frame of a page is painted on the CPU, that is most of its cost).
// Only the ring turns, and turning its picture turns it exactly: its clip, blur and mask are round.

// Premultiplied ARGB, one 32-bit word per pixel (cairo's ARGB32), row by row; its box's centre is
// the image's.
struct HoleImage {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};

// Where the page paints the hole's two boxes, in device pixels: the ring's (".hole::before",
// 18% beyond the hole on every side) and the disc's (".hole::after", 22% inside it), each snapped
// to whole device pixels as the web engine paints boxes. A box turns about its top left corner,
// snapped, plus half its size, not snapped: the web engine's pivot, which can lie half a pixel off
// the painted box's centre. From the hole's top left corner and size in CSS pixels, and `scale`
// device pixels per CSS pixel.
struct HoleBoxes {
  struct Box {
    double centre_x, centre_y, width, height;
    double pivot_x, pivot_y;
    bool operator==(const Box&) const = default;
  };
  Box ring, disc;
  bool operator==(const HoleBoxes&) const = default;
};
HoleBoxes hole_boxes(double x, double y, double size, double scale);

// The ring at its first angle, for a ring box of whole device pixels: a conic gradient in the
// box's ellipse, blurred by 2px, its colours shifted in the offline and crashed states, masked to
// a ring.
HoleImage paint_ring(double width, double height, double scale, PageState state);

// The disc, for a disc box of whole device pixels: its glow and thin light edge, and the black
// disc over them.
HoleImage paint_disc(double width, double height, double scale);

// Seconds the ring takes for one turn in the state.
double ring_turn_seconds(PageState state);

// The nearest and farthest distance from the picture's centre of any pixel it covers (alpha above
// 0), in device pixels: turned about any point within half a pixel of its centre, the ring covers
// nothing nearer or farther (give or take that half pixel and its smoothing).
struct RingSpan {
  double inner = 0, outer = 0;
};
RingSpan ring_span(const HoleImage& ring);

// Whole-pixel rectangles that together cover every pixel between `inner` and `outer` from
// (`cx`, `cy`), in bands of `band` rows, and as little else as bands allow: what has to be drawn
// again when the ring turns. The disc and the page inside it, and the corners beyond it, stay.
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PixelRect&) const = default;
};
std::vector<PixelRect> annulus_cover(double cx, double cy, double inner, double outer, int band);
