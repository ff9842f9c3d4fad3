#include "page/hole_layers.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Colours as the stylesheet writes them, not premultiplied; channels 0..1.
struct Colour {
  double r, g, b, a;
};
constexpr Colour hex(unsigned rgb, unsigned alpha) {
  return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0,
          alpha / 255.0};
}

// The ring's conic gradient: its stops as the stylesheet lists them, the unplaced ones spread
// evenly between their placed neighbours (0%, 15%, 30%, 45%, 63.3%, 81.7%, 100%).
struct Stop {
  double at;
  Colour colour;
};
const std::array<Stop, 7> kRingStops = {{
    {0.0, {0, 0, 0, 0}},
    {0.15, hex(0x8b5cff, 0xcc)},
    {0.30, hex(0xff4fd8, 0xaa)},
    {0.45, {0, 0, 0, 0}},
    {0.45 + 0.55 / 3, hex(0x4b69ff, 0x99)},
    {0.45 + 2 * 0.55 / 3, hex(0xb98bff, 0xcc)},
    {1.0, {0, 0, 0, 0}},
}};

// An image as four planes of premultiplied channels.
struct Planes {
  int width, height;
  std::array<std::vector<double>, 4> channel;  // r, g, b, a
  Planes(int w, int h) : width(w), height(h) {
    for (auto& c : channel) c.assign(static_cast<std::size_t>(w) * h, 0.0);
  }
  std::size_t at(int x, int y) const { return static_cast<std::size_t>(y) * width + x; }
};

// Gradients interpolate premultiplied colours.
std::array<double, 4> conic(double turn) {
  for (std::size_t i = 1; i < kRingStops.size(); ++i) {
    if (turn > kRingStops[i].at) continue;
    const Stop& a = kRingStops[i - 1];
    const Stop& b = kRingStops[i];
    const double t = (turn - a.at) / (b.at - a.at);
    const auto mix = [t](double p, double q) { return p + (q - p) * t; };
    return {mix(a.colour.r * a.colour.a, b.colour.r * b.colour.a),
            mix(a.colour.g * a.colour.a, b.colour.g * b.colour.a),
            mix(a.colour.b * a.colour.a, b.colour.b * b.colour.a), mix(a.colour.a, b.colour.a)};
  }
  return {0, 0, 0, 0};
}

// How much of a pixel centred at distance `d` a circle of radius `radius` covers.
double inside(double d, double radius) {
  return std::clamp(radius - d + 0.5, 0.0, 1.0);
}

// Snapped boxes can be a pixel wider than high, and border-radius: 50% makes an ellipse of them:
// a point's distance from the centre measured in the ellipse's mean radius, exact along its axes.
struct Ellipse {
  double a, b;  // half the width and height
  double mean() const { return (a + b) / 2; }
  double distance(double dx, double dy) const { return std::hypot(dx / a, dy / b) * mean(); }
};

// A Gaussian blur of standard deviation `sigma` pixels, each channel apart; each sum in the
// kernel's order. Whole rows at a time: this runs while the window is waiting for its first frame.
void blur(Planes& image, double sigma) {
  const int reach = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> kernel(2 * reach + 1);
  double total = 0;
  for (int i = -reach; i <= reach; ++i) {
    total += kernel[i + reach] = std::exp(-i * i / (2 * sigma * sigma));
  }
  for (double& k : kernel) k /= total;
  const int width = image.width, height = image.height;
  std::vector<double> out(static_cast<std::size_t>(width) * height);
  for (auto& plane : image.channel) {
    // Across each row.
    for (int y = 0; y < height; ++y) {
      const double* __restrict in = plane.data() + static_cast<std::size_t>(y) * width;
      double* __restrict to = out.data() + static_cast<std::size_t>(y) * width;
      for (int x = 0; x < width; ++x) {
        double sum = 0;
        const int first = std::max(-reach, -x), last = std::min(reach, width - 1 - x);
        for (int k = first; k <= last; ++k) sum += kernel[k + reach] * in[x + k];
        to[x] = sum;
      }
    }
    // Down each column, a row of sums at a time.
    for (int y = 0; y < height; ++y) {
      double* __restrict to = plane.data() + static_cast<std::size_t>(y) * width;
      std::fill(to, to + width, 0.0);
      const int first = std::max(-reach, -y), last = std::min(reach, height - 1 - y);
      for (int k = first; k <= last; ++k) {
        const double weight = kernel[k + reach];
        const double* __restrict in = out.data() + static_cast<std::size_t>(y + k) * width;
        for (int x = 0; x < width; ++x) to[x] += weight * in[x];
      }
    }
  }
}

// The stylesheet's filter functions as colour matrices (Filter Effects), on colours that are not
// premultiplied.
using Matrix = std::array<double, 9>;
Matrix hue_rotate(double degrees) {
  const double c = std::cos(degrees * kPi / 180), s = std::sin(degrees * kPi / 180);
  return {
      0.213 + c * 0.787 - s * 0.213, 0.715 - c * 0.715 - s * 0.715, 0.072 - c * 0.072 + s * 0.928,
      0.213 - c * 0.213 + s * 0.143, 0.715 + c * 0.285 + s * 0.140, 0.072 - c * 0.072 - s * 0.283,
      0.213 - c * 0.213 - s * 0.787, 0.715 - c * 0.715 + s * 0.715, 0.072 + c * 0.928 + s * 0.072};
}
Matrix saturate(double s) {
  return {0.213 + 0.787 * s, 0.715 - 0.715 * s, 0.072 - 0.072 * s,
          0.213 - 0.213 * s, 0.715 + 0.285 * s, 0.072 - 0.072 * s,
          0.213 - 0.213 * s, 0.715 - 0.715 * s, 0.072 + 0.928 * s};
}
void filter_colours(Planes& image, const Matrix& m) {
  auto& [r, g, b, a] = image.channel;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] <= 0) continue;
    const double cr = r[i] / a[i], cg = g[i] / a[i], cb = b[i] / a[i];
    r[i] = std::clamp(m[0] * cr + m[1] * cg + m[2] * cb, 0.0, 1.0) * a[i];
    g[i] = std::clamp(m[3] * cr + m[4] * cg + m[5] * cb, 0.0, 1.0) * a[i];
    b[i] = std::clamp(m[6] * cr + m[7] * cg + m[8] * cb, 0.0, 1.0) * a[i];
  }
}

std::uint32_t packed(double r, double g, double b, double a) {
  const auto byte = [](double v) {
    return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
  };
  return byte(a) << 24 | byte(r) << 16 | byte(g) << 8 | byte(b);
}

HoleImage pack(const Planes& image) {
  HoleImage out{image.width, image.height, std::vector<std::uint32_t>(image.channel[3].size())};
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    out.pixels[i] =
        packed(image.channel[0][i], image.channel[1][i], image.channel[2][i], image.channel[3][i]);
  }
  return out;
}

// A disc of radius `radius` blurred by a Gaussian of `sigma`, at distances 0, 1/4, 2/4... from its
// centre (`count` of them): the sum, across the line through the centre, of the 1-D Gaussian times
// the blurred chord. Chord and Gaussian come from tables: the steps across and the distances lie
// on one lattice of quarter pixels.
std::vector<double> blurred_disc_profile(std::size_t count, double radius, double sigma) {
  const double step = 0.5;
  std::vector<double> across;
  for (double x = -radius; x <= radius; x += step) {
    const double half_chord = std::sqrt(std::max(0.0, radius * radius - x * x));
    across.push_back(std::erf(half_chord / (sigma * std::sqrt(2.0))));
  }
  // x - d = -radius + (2k - i) / 4 for step k and distance i: the Gaussian at each such offset.
  const auto lowest = -static_cast<std::ptrdiff_t>(count);
  const auto highest = static_cast<std::ptrdiff_t>(2 * across.size());
  std::vector<double> along(static_cast<std::size_t>(highest - lowest + 1));
  for (std::ptrdiff_t m = lowest; m <= highest; ++m) {
    const double offset = -radius + static_cast<double>(m) / 4.0;
    along[static_cast<std::size_t>(m - lowest)] =
        std::exp(-offset * offset / (2 * sigma * sigma)) / (sigma * std::sqrt(2 * kPi));
  }
  std::vector<double> profile(count);
  for (std::size_t i = 0; i < count; ++i) {
    double sum = 0;
    for (std::size_t k = 0; k < across.size(); ++k) {
      const auto m = static_cast<std::ptrdiff_t>(2 * k) - static_cast<std::ptrdiff_t>(i);
      sum += along[static_cast<std::size_t>(m - lowest)] * across[k] * step;
    }
    profile[i] = sum;
  }
  return profile;
}

}  // namespace

double ring_turn_seconds(PageState state) {
  return state == PageState::Checking ? 7.0 : 16.0;
}

HoleBoxes hole_boxes(double x, double y, double size, double scale) {
  const auto snapped = [&](double inset) {
    const double left = std::round((x + inset * size) * scale);
    const double right = std::round((x + size - inset * size) * scale);
    const double top = std::round((y + inset * size) * scale);
    const double bottom = std::round((y + size - inset * size) * scale);
    const double unsnapped = (size - 2 * inset * size) * scale;
    return HoleBoxes::Box{(left + right) / 2, (top + bottom) / 2,   right - left,
                          bottom - top,       left + unsnapped / 2, top + unsnapped / 2};
  };
  return {snapped(-0.18), snapped(0.22)};
}

HoleImage paint_ring(double width, double height, double scale, PageState state) {
  // One pixel of margin: the box is the image's middle.
  Planes image(static_cast<int>(width) + 2, static_cast<int>(height) + 2);
  const double cx = image.width / 2.0, cy = image.height / 2.0;
  const Ellipse box{width / 2, height / 2};
  // The gradient in the box's ellipse (border-radius: 50%); 0° is up, turning clockwise.
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      const double cover = inside(box.distance(dx, dy), box.mean());
      if (cover <= 0) continue;
      double turn = std::atan2(dx, -dy) / (2 * kPi);
      if (turn < 0) turn += 1;
      const auto colour = conic(turn);
      for (int c = 0; c < 4; ++c) image.channel[c][image.at(x, y)] = colour[c] * cover;
    }
  }
  // The filters, in their order, then the mask.
  blur(image, 2 * scale);
  if (state != PageState::Checking) {
    filter_colours(image, hue_rotate(-50));
    filter_colours(image, saturate(0.8));
  }
  // radial-gradient(circle, transparent 38%, #000 42%, #000 58%, transparent 72%): the circle
  // reaches the box's corners; nothing outside the box.
  const double reach = std::hypot(width, height) / 2;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      const double at = std::hypot(dx, dy) / reach;
      double mask = at < 0.38    ? 0
                    : at < 0.42  ? (at - 0.38) / 0.04
                    : at <= 0.58 ? 1
                    : at < 0.72  ? (0.72 - at) / 0.14
                                 : 0;
      mask *= std::clamp(width / 2 - std::abs(dx) + 0.5, 0.0, 1.0) *
              std::clamp(height / 2 - std::abs(dy) + 0.5, 0.0, 1.0);
      for (auto& plane : image.channel) plane[image.at(x, y)] *= mask;
    }
  }
  return pack(image);
}

HoleImage paint_disc(double width, double height, double scale) {
  const Ellipse disc{width / 2, height / 2};  // border-radius: 50%
  const double radius = disc.mean();
  const double glow_radius = radius + 10 * scale, glow_sigma = 30 * scale;  // 0 0 60px 10px
  const double edge_radius = radius + 2 * scale;                            // 0 0 0 2px
  // As much margin as the glow reaches: the box is the image's middle.
  const int margin = static_cast<int>(std::ceil(10 * scale + 3 * glow_sigma)) + 1;
  const int image_width = static_cast<int>(width) + 2 * margin;
  const int image_height = static_cast<int>(height) + 2 * margin;
  HoleImage out{image_width, image_height,
                std::vector<std::uint32_t>(static_cast<std::size_t>(image_width) * image_height)};
  const double cx = image_width / 2.0, cy = image_height / 2.0;
  const Colour glow = hex(0x7b3dff, 0x66), edge = hex(0xffffff, 0x22);
  // The glow's profile, once per quarter pixel of distance.
  const std::vector<double> profile = blurred_disc_profile(
      static_cast<std::size_t>(std::ceil(std::hypot(cx, cy) * 4)) + 2, glow_radius, glow_sigma);
  for (int y = 0; y < image_height; ++y) {
    for (int x = 0; x < image_width; ++x) {
      const double d = disc.distance(x + 0.5 - cx, y + 0.5 - cy);
      // Outer shadows show outside the disc only; the first listed lies on top.
      const double outside = 1 - inside(d, radius);
      const double glow_a =
          glow.a * profile[std::min(profile.size() - 1, static_cast<std::size_t>(d * 4))] * outside;
      const double edge_a = edge.a * inside(d, edge_radius) * outside;
      double r = glow.r * glow_a, g = glow.g * glow_a, b = glow.b * glow_a, a = glow_a;
      r = edge.r * edge_a + r * (1 - edge_a);
      g = edge.g * edge_a + g * (1 - edge_a);
      b = edge.b * edge_a + b * (1 - edge_a);
      a = edge_a + a * (1 - edge_a);
      // The black disc over them.
      const double disc_a = inside(d, radius);
      r *= 1 - disc_a;
      g *= 1 - disc_a;
      b *= 1 - disc_a;
      a = disc_a + a * (1 - disc_a);
      out.pixels[static_cast<std::size_t>(y) * image_width + x] = packed(r, g, b, a);
    }
  }
  return out;
}

RingSpan ring_span(const HoleImage& ring) {
  const double cx = ring.width / 2.0, cy = ring.height / 2.0;
  RingSpan span{1e9, 0};
  for (int y = 0; y < ring.height; ++y) {
    for (int x = 0; x < ring.width; ++x) {
      if ((ring.pixels[static_cast<std::size_t>(y) * ring.width + x] >> 24) == 0) continue;
      // The pixel's nearest and farthest points.
      const double near_x = std::max({x - cx, cx - (x + 1.0), 0.0});
      const double near_y = std::max({y - cy, cy - (y + 1.0), 0.0});
      const double far_x = std::max(std::abs(x - cx), std::abs(x + 1.0 - cx));
      const double far_y = std::max(std::abs(y - cy), std::abs(y + 1.0 - cy));
      span.inner = std::min(span.inner, std::hypot(near_x, near_y));
      span.outer = std::max(span.outer, std::hypot(far_x, far_y));
    }
  }
  if (span.outer == 0) return {};
  return span;
}

std::vector<PixelRect> annulus_cover(double cx, double cy, double inner, double outer, int band) {
  std::vector<PixelRect> rects;
  if (outer <= 0 || band <= 0) return rects;
  const int top = static_cast<int>(std::floor(cy - outer));
  const int bottom = static_cast<int>(std::ceil(cy + outer));
  for (int y0 = top; y0 < bottom; y0 += band) {
    const int y1 = std::min(y0 + band, bottom);
    // The band's rows nearest to and farthest from the centre, as distances.
    const double near = cy >= y0 && cy <= y1 ? 0.0 : std::min(std::abs(y0 - cy), std::abs(y1 - cy));
    const double far = std::max(std::abs(y0 - cy), std::abs(y1 - cy));
    if (near >= outer) continue;
    const double half_outer = std::sqrt(outer * outer - near * near);
    const int left = static_cast<int>(std::floor(cx - half_outer));
    const int right = static_cast<int>(std::ceil(cx + half_outer));
    // The inner circle leaves a hole in the band only where it spans every row of it.
    if (far < inner) {
      const double half_inner = std::sqrt(inner * inner - far * far);
      const int hole_left = static_cast<int>(std::ceil(cx - half_inner));
      const int hole_right = static_cast<int>(std::floor(cx + half_inner));
      if (hole_left < hole_right) {
        rects.push_back({left, y0, hole_left - left, y1 - y0});
        rects.push_back({hole_right, y0, right - hole_right, y1 - y0});
        continue;
      }
    }
    rects.push_back({left, y0, right - left, y1 - y0});
  }
  return rects;
}
