#include "desktop/window_icon.h"

#include <png.h>

#include "common/resources.h"

namespace {

// The IHDR chunk is always first: 8 bytes of signature, its length and type, width and height,
// then the bit depth and the colour type.
constexpr std::size_t IHDR_BIT_DEPTH = 24, IHDR_COLOUR_TYPE = 25;

}  // namespace

std::optional<RgbaImage> decode_rgba_png(std::span<const unsigned char> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  // Stored as 8-bit RGBA, nothing else: libpng would report an RGB image with a transparency
  // chunk as RGBA too. Its header has just been checked by libpng.
  if (image.format != PNG_FORMAT_RGBA || png.size() <= IHDR_COLOUR_TYPE ||
      png[IHDR_BIT_DEPTH] != 8 || png[IHDR_COLOUR_TYPE] != PNG_COLOR_TYPE_RGB_ALPHA) {
    png_image_free(&image);
    return std::nullopt;
  }
  RgbaImage out;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  return out;
}

std::optional<RgbaImage> load_window_icon() {
  return decode_rgba_png(compiled_asset("icon-256.png"));
}
