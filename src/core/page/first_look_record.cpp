/*
 * Keeps a painted picture of the built-in page on disk between runs, beside a one-line text record
 * of what it was painted for. Saving writes the picture, then the record. Loading starts from the
 * record: it must parse and match the language and the digest of the page as rendered now before
 * the PNG is opened. Decoding then runs while a second thread paints the ring and disc, and both
 * results are joined in one FirstLookPictures.
 */
#include "page/first_look_record.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <tuple>
#include <utility>

#include "page/offline_page.h"

namespace {

constexpr std::string_view kVersion = "tk-first-look-1";

}  // namespace

std::string first_look_page_digest(Language language) {
  // Hashing the rendered text means that a change of wording or markup alone makes an older
  // picture stale.
  const std::string page = render_offline_page(language, PageState::Checking, RingMotion::Drawn);
  g_autofree gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, page.c_str(), -1);
  return digest;
}

std::string describe(const FirstLookRecord& record) {
  std::ostringstream text;
  // The stream's default of six significant digits would turn a hole at 1234.5678 into 1234.57.
  text.precision(10);
  text << kVersion << ' ' << record.width << ' ' << record.height << ' ' << record.scale << ' '
       << page_code(record.language) << ' ' << record.page << ' ' << record.hole_x << ' '
       << record.hole_y << ' ' << record.hole_size;
  return text.str();
}

std::optional<FirstLookRecord> parse_first_look_record(std::string_view text) {
  std::istringstream words{std::string(text)};
  std::string version, language;
  FirstLookRecord record;
  if (!(words >> version >> record.width >> record.height >> record.scale >> language >>
        record.page >> record.hole_x >> record.hole_y >> record.hole_size)) {
    return std::nullopt;
  }
  std::string rest;
  // A tenth word after the nine fields refuses the line. The digest must have 64 characters, the
  // length of SHA-256 in hexadecimal.
  if (words >> rest || version != kVersion || record.width <= 0 || record.height <= 0 ||
      record.scale <= 0 || record.page.size() != 64 || !std::isfinite(record.hole_x) ||
      !std::isfinite(record.hole_y) || !std::isfinite(record.hole_size) || record.hole_size <= 0) {
    return std::nullopt;
  }
  if (language == "tr") {
    record.language = Language::Turkish;
  } else if (language == "en") {
    record.language = Language::English;
  } else {
    return std::nullopt;
  }
  return record;
}

bool first_look_fits(const FirstLookRecord& record, int width, int height, int scale) {
  return record.width == width && record.height == height && record.scale == scale;
}

namespace {

// libpng's simplified API in the byte order of cairo's ARGB32 on this machine.
png_uint_32 native_argb32() {
  const std::uint32_t probe = 1;
  unsigned char first = 0;
  // On a little-endian machine the lowest byte comes first, so probe starts with 1 and an ARGB
  // word lies in memory as B, G, R, A.
  std::memcpy(&first, &probe, 1);
  return first == 1 ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
}

// Writes `text` to `path` whole: under another name first, renamed once complete.
template <typename Write>
bool write_whole(const std::string& path, Write write) {
  // The temporary name is in the same directory, so the rename stays on one file system and
  // replaces an older file in one step.
  const std::string temporary = path + ".new";
  if (!write(temporary)) {
    (void)g_remove(temporary.c_str());
    return false;
  }
  return g_rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

std::optional<FirstLookPictures> load_first_look(const std::string& directory, Language language) {
  std::ifstream file(directory + "/" + FIRST_LOOK_RECORD);
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  const auto record = parse_first_look_record(line);
  if (!record || record->language != language || record->page != first_look_page_digest(language)) {
    return std::nullopt;
  }
  // The ring and the disc are painted beside the picture's decoding.
  const double scale = record->scale;
  // The record is captured by copy, so the task shares no data with the decoding. An early return
  // below still waits for it, because the future's destructor blocks until a std::async task ends.
  auto hole = std::async(std::launch::async, [scale, at = *record] {
    const HoleBoxes boxes = hole_boxes(at.hole_x, at.hole_y, at.hole_size, scale);
    return std::pair(paint_ring(boxes.ring.width, boxes.ring.height, scale, PageState::Checking),
                     paint_disc(boxes.disc.width, boxes.disc.height, scale));
  });
  const std::string path = directory + "/" + FIRST_LOOK_PICTURE;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = native_argb32();
  FirstLookPictures pictures;
  pictures.record = *record;
  pictures.width = static_cast<int>(image.width);
  pictures.height = static_cast<int>(image.height);
  // The record holds the view's size before scaling: 1280 by 720 at scale 2 needs a PNG of 2560 by
  // 1440. Checked before the buffer is allocated from the PNG's own dimensions.
  if (pictures.width != record->width * record->scale ||
      pictures.height != record->height * record->scale) {
    png_image_free(&image);
    return std::nullopt;
  }
  pictures.page.resize(static_cast<std::size_t>(pictures.width) * pictures.height);
  // A row stride of 0 tells libpng that rows are packed without padding, as the vector holds them.
  if (!png_image_finish_read(&image, nullptr, pictures.page.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  std::tie(pictures.ring, pictures.disc) = hole.get();
  return pictures;
}

bool save_first_look(const std::string& directory, const FirstLookRecord& record,
                     const unsigned char* pixels, int width, int height, int stride) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = native_argb32();
  // The record goes last: a picture without its record is never shown.
  const bool picture =
      write_whole(directory + "/" + FIRST_LOOK_PICTURE, [&](const std::string& to) {
        // With one-byte components libpng counts the row stride in bytes, so the caller's value
        // passes unchanged.
        return png_image_write_to_file(&image, to.c_str(), 0, pixels, stride, nullptr) != 0;
      });
  return picture && write_whole(directory + "/" + FIRST_LOOK_RECORD, [&](const std::string& to) {
           std::ofstream out(to);
           out << describe(record) << "\n";
           // Flushing here brings a write error, such as a full disk, to light before the rename.
           return static_cast<bool>(out.flush());
         });
}
