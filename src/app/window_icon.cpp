/*
 * Decodes a PNG held in memory into tightly packed RGBA pixels, and gives nothing on failure.
 */
#include "app/window_icon.h"

#include <png.h>

#include "resources.h"

std::optional<RgbaImage> decode_rgba_png(std::span<const unsigned char> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  // The natural format must already be 8-bit RGBA: no conversion from other colour types.
  if (image.format != PNG_FORMAT_RGBA) {
    png_image_free(&image);
    return std::nullopt;
  }
  RgbaImage out;
  // Four bytes a pixel: 256 by 256 takes 262,144 bytes. The zero stride passed below means rows
  // without padding, matching this size.
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  return out;
}

std::optional<RgbaImage> load_window_icon() { return decode_rgba_png(compiled_asset("icon-256.png")); }
