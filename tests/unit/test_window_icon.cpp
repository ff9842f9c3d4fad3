/*
 * Checks that the icon loader yields a 256 by 256 RGBA image and that the PNG decoder accepts RGBA
 * input but refuses other colour layouts and damaged data. Inputs are built in memory with libpng:
 * one helper uses the simplified write API, the other the low-level writer, because it has to
 * place a transparency chunk in an RGB file. Both return plain byte vectors that go straight to
 * the decoder.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <vector>

#include "desktop/window_icon.h"

namespace {

std::vector<unsigned char> encode_png(png_uint_32 format, int width, int height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = format;
  // The size macro reads width, height and format, so those must be set first; 3 by 2 RGBA gives
  // 24 bytes.
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image), 0x7f);
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the bytes needed; the second call does the writing and
  // updates size to the count written.
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
  std::vector<unsigned char> png(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr));
  png.resize(size);
  return png;
}

// An RGB image with a transparency chunk: libpng's simplified API reads it as RGBA.
std::vector<unsigned char> encode_rgb_with_trns(int width, int height) {
  std::vector<unsigned char> png;
  png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(writer);
  png_set_write_fn(
      writer, &png,
      [](png_structp p, png_bytep data, png_size_t length) {
        auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(p));
        out->insert(out->end(), data, data + length);
      },
      nullptr);
  png_set_IHDR(writer, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color_16 transparent{};
  // Must precede png_write_info, which emits this chunk. The key colour is black and every pixel
  // is 0x7f grey, so no pixel actually becomes transparent.
  png_set_tRNS(writer, info, nullptr, 0, &transparent);
  png_write_info(writer, info);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3, 0x7f);
  for (int y = 0; y < height; ++y) png_write_row(writer, row.data());
  png_write_end(writer, nullptr);
  png_destroy_write_struct(&writer, &info);
  return png;
}

TEST(WindowIcon, CompiledInIconIs256SquareRgba) {
  const std::optional<RgbaImage> icon = load_window_icon();
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 256);
  EXPECT_EQ(icon->height, 256);
  EXPECT_EQ(icon->pixels.size(), 256u * 256u * 4u);
}

TEST(WindowIcon, DecodesRgbaAndRefusesEverythingElse) {
  const auto rgba = decode_rgba_png(encode_png(PNG_FORMAT_RGBA, 3, 2));
  ASSERT_TRUE(rgba.has_value());
  EXPECT_EQ(rgba->width, 3);
  EXPECT_EQ(rgba->height, 2);
  // Alpha is 0x7f too, so colour values premultiplied by alpha would fail this comparison.
  EXPECT_EQ(rgba->pixels, std::vector<std::uint8_t>(3 * 2 * 4, 0x7f));

  EXPECT_FALSE(decode_rgba_png(encode_png(PNG_FORMAT_RGB, 16, 16))) << "RGB without alpha";
  EXPECT_FALSE(decode_rgba_png(encode_rgb_with_trns(16, 16))) << "RGB with a transparency chunk";
  EXPECT_FALSE(decode_rgba_png(encode_png(PNG_FORMAT_GA, 16, 16))) << "grey with alpha";
  auto truncated = encode_png(PNG_FORMAT_RGBA, 16, 16);
  // The remaining half still begins with a valid PNG signature, so checking that alone would not
  // refuse it.
  truncated.resize(truncated.size() / 2);
  EXPECT_FALSE(decode_rgba_png(truncated)) << "truncated";
  const std::vector<unsigned char> garbage(64, 0x42);
  EXPECT_FALSE(decode_rgba_png(garbage)) << "not a PNG";
  EXPECT_FALSE(decode_rgba_png({})) << "empty";
}

}  // namespace
