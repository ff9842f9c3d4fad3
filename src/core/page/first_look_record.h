#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page/hole_layers.h"
#include "page/language.h"

// What is kept beside the picture of the built-in page that the web engine painted on an earlier
// start: what it was painted for (the view's size in pixels of the screen's scale, that scale, the
// page's language and its very text) and where the page's hole is (in CSS pixels), where the
// program turns the ring. A picture is shown at the next start only when all of these match.
struct FirstLookRecord {
  int width = 0, height = 0, scale = 1;
  Language language = Language::English;
  std::string page;  // digest of the page's text
  double hole_x = 0, hole_y = 0, hole_size = 0;
  bool operator==(const FirstLookRecord&) const = default;
};

// The digest of the built-in page's waiting state as the program renders it in `language`.
std::string first_look_page_digest(Language language);

// One line of text, and back; nothing for anything else than what describe gives.
std::string describe(const FirstLookRecord& record);
std::optional<FirstLookRecord> parse_first_look_record(std::string_view text);

// Whether a picture kept for the page (its language and text already checked when it was read)
// was painted for a window of this size and scale: one of another would show blurred or cut.
bool first_look_fits(const FirstLookRecord& record, int width, int height, int scale);

// The kept picture, as cairo keeps an opaque picture (ARGB32, native byte order: one 32-bit word
// per pixel, alpha 255), with what it was painted for, and the page's ring and disc painted for
// its hole: all the window needs for its first frame.
struct FirstLookPictures {
  FirstLookRecord record;
  int width = 0, height = 0;  // in pixels of the screen
  std::vector<std::uint32_t> page;
  HoleImage ring, disc;
};

// Files of the picture and of its record in the data directory.
inline constexpr const char* FIRST_LOOK_PICTURE = "first-look.png";
inline constexpr const char* FIRST_LOOK_RECORD = "first-look.txt";

// Reads the picture kept in `directory` when it was painted for `language` and the page as the
// program renders it now, and paints the hole for it; nothing otherwise. Whether it fits the
// window's size and scale is decided once the window has them. Touches no GUI object (a thread
// of its own may run it while GTK starts).
std::optional<FirstLookPictures> load_first_look(const std::string& directory, Language language);

// Keeps `pixels` (`width` × `height`, ARGB32 as above, rows `stride` bytes apart) and `record` in
// `directory` for the next start; each file whole or not at all. Touches no GUI object.
bool save_first_look(const std::string& directory, const FirstLookRecord& record,
                     const unsigned char* pixels, int width, int height, int stride);
