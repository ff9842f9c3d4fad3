#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Decoded pixels: rows from the top, 4 bytes per pixel (red, green, blue, straight alpha).
struct RgbaImage {
  std::vector<std::uint8_t> pixels;
  int width = 0;
  int height = 0;
};

// Decodes a PNG whose pixels are 8-bit RGBA; nothing for anything else or on any error.
std::optional<RgbaImage> decode_rgba_png(std::span<const unsigned char> png);

// The window icon compiled into the program, or nothing if it cannot be decoded.
std::optional<RgbaImage> load_window_icon();
