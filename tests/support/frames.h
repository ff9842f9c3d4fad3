#pragma once

// The window's pixels as the player sees them, and how two of them compare.

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

// The window's pixels where the view is: what the player sees, the program's own drawing
// included.
inline GdkPixbuf* screen_of(GtkWidget* view) {
  GdkWindow* surface = gtk_widget_get_window(view);
  return gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface),
                                    gdk_window_get_height(surface));
}

// The share of pixels some channel of which differs by more than 8/255.
inline double share_off(GdkPixbuf* a, GdkPixbuf* b) {
  const int width = std::min(gdk_pixbuf_get_width(a), gdk_pixbuf_get_width(b));
  const int height = std::min(gdk_pixbuf_get_height(a), gdk_pixbuf_get_height(b));
  const int channels_a = gdk_pixbuf_get_n_channels(a), channels_b = gdk_pixbuf_get_n_channels(b);
  long off = 0;
  for (int y = 0; y < height; ++y) {
    const guchar* p = gdk_pixbuf_get_pixels(a) + y * gdk_pixbuf_get_rowstride(a);
    const guchar* q = gdk_pixbuf_get_pixels(b) + y * gdk_pixbuf_get_rowstride(b);
    for (int x = 0; x < width; ++x) {
      int worst = 0;
      for (int c = 0; c < 3; ++c) {
        worst = std::max(worst, std::abs(p[x * channels_a + c] - q[x * channels_b + c]));
      }
      off += worst > 8;
    }
  }
  return static_cast<double>(off) / (static_cast<double>(width) * height);
}

// What the window showed at one frame of the view, with that frame's time (the time the program
// turns its ring by) and the time its pixels were read: a page the engine drew while that frame was
// late may be as new as the reading.
struct Frame {
  gint64 time = 0;
  GdkPixbuf* pixels = nullptr;
  gint64 read = 0;
};

// The ring's turn from one frame to a later one, as its pixels say: the clockwise angle (in
// degrees) that, turning the first frame's band about (cx, cy), best gives the second's; and the
// share of the band's pixels that even that angle leaves different (stale pixels of a ring drawn
// in part). Radii and centre in the frames' pixels.
inline std::pair<double, double> turn_between(const Frame& first, const Frame& second, double cx,
                                              double cy, double inner, double outer) {
  const int width = gdk_pixbuf_get_width(first.pixels),
            height = gdk_pixbuf_get_height(first.pixels);
  const int channels = gdk_pixbuf_get_n_channels(first.pixels);
  const int stride = gdk_pixbuf_get_rowstride(first.pixels);
  const guchar* a = gdk_pixbuf_get_pixels(first.pixels);
  const guchar* b = gdk_pixbuf_get_pixels(second.pixels);
  struct Sample {
    double dx, dy;
    const guchar* seen;
  };
  std::vector<Sample> band;
  const int step = outer > 200 ? 3 : 2;
  for (int y = static_cast<int>(cy - outer); y <= cy + outer; y += step) {
    for (int x = static_cast<int>(cx - outer); x <= cx + outer; x += step) {
      const double r = std::hypot(x - cx, y - cy);
      if (r < inner || r > outer || x < 0 || y < 0 || x >= width || y >= height) continue;
      band.push_back({x - cx, y - cy, b + y * stride + x * channels});
    }
  }
  // For an angle: the mean difference of the band's channels, and the share of its pixels off by
  // more than a little.
  const auto compare = [&](double degrees) {
    const double angle = -degrees * M_PI / 180;
    const double c = std::cos(angle), sn = std::sin(angle);
    long off = 0;
    double sum = 0;
    for (const Sample& p : band) {
      const int x = static_cast<int>(std::lround(cx + p.dx * c - p.dy * sn));
      const int y = static_cast<int>(std::lround(cy + p.dx * sn + p.dy * c));
      if (x < 0 || y < 0 || x >= width || y >= height) {
        ++off;
        sum += 3 * 255;
        continue;
      }
      const guchar* q = a + y * stride + x * channels;
      int worst = 0;
      for (int k = 0; k < 3; ++k) {
        const int d = std::abs(p.seen[k] - q[k]);
        sum += d;
        worst = std::max(worst, d);
      }
      off += worst > 24;
    }
    const double n = static_cast<double>(band.size());
    return std::pair{sum / n, static_cast<double>(off) / n};
  };
  double best = 0, least = 1e9;
  for (double degrees = 0; degrees < 360; degrees += 1) {
    if (const double m = compare(degrees).first; m < least) least = m, best = degrees;
  }
  for (double degrees = best - 1; degrees <= best + 1; degrees += 0.1) {
    if (const double m = compare(degrees).first; m < least) least = m, best = degrees;
  }
  least = compare(best).second;
  return {std::fmod(best + 360, 360), least};
}

// The light share of a grab: pixels every channel of which is 200 or more.
inline double light_share(GdkPixbuf* shot) {
  const int channels = gdk_pixbuf_get_n_channels(shot);
  long light = 0;
  for (int y = 0; y < gdk_pixbuf_get_height(shot); ++y) {
    const guchar* row = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot);
    for (int x = 0; x < gdk_pixbuf_get_width(shot); ++x) {
      const guchar* p = row + x * channels;
      light += p[0] >= 200 && p[1] >= 200 && p[2] >= 200;
    }
  }
  return static_cast<double>(light) /
         (static_cast<double>(gdk_pixbuf_get_width(shot)) * gdk_pixbuf_get_height(shot));
}
