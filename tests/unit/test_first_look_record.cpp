// Which kept picture of the built-in page a start reads: only one painted for the page as the
// program renders it now, in its language.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "page/first_look_record.h"
#include "temp_dir.h"

namespace {

// The digest is computed from the page as it is now, so the record counts as current until a test
// changes it. The hole's numbers are arbitrary but fixed, which lets a record read back be
// compared whole.
FirstLookRecord english(int width, int height, int scale) {
  FirstLookRecord record;
  record.width = width;
  record.height = height;
  record.scale = scale;
  record.language = Language::English;
  record.page = first_look_page_digest(Language::English);
  record.hole_x = 50;
  record.hole_y = 20;
  record.hole_size = 40;
  return record;
}

// The picture's size is passed apart from the record's, so that a test can save two that disagree.
// Rows are packed, four bytes a pixel, hence the stride of width * 4. A failed ASSERT here only
// leaves this helper; the calling test goes on.
void keep(const TempDir& dir, const FirstLookRecord& record, int width, int height) {
  const std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height, 0xFF05030A);
  ASSERT_TRUE(save_first_look(dir.path().string(), record,
                              reinterpret_cast<const unsigned char*>(pixels.data()), width, height,
                              width * 4));
}

TEST(FirstLookRecord, OnlyAPictureOfThePageAsItIsNowInItsLanguageIsRead) {
  const std::string other_page(64, 'a');  // a digest, of another page's text
  struct Case {
    const char* what;
    FirstLookRecord record;
    int width, height;  // of the picture, in the screen's pixels
    Language asked;
    bool read;
  };
  FirstLookRecord updated = english(120, 80, 1);
  updated.page = other_page;
  // The record counts window units and the picture screen pixels: 120x80 at scale 2 needs 240x160.
  // The last row saves only 120x80 for that record; saving succeeds, and it is the reading that
  // must refuse it.
  const Case cases[] = {
      {"as painted", english(120, 80, 1), 120, 80, Language::English, true},
      {"at scale 2", english(120, 80, 2), 240, 160, Language::English, true},
      {"the page's text changed since (an update)", updated, 120, 80, Language::English, false},
      {"painted in English, the page now Turkish", english(120, 80, 1), 120, 80, Language::Turkish,
       false},
      {"a picture of another size than its record", english(120, 80, 2), 120, 80, Language::English,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, so a picture kept by an earlier one cannot be read in its
    // place.
    TempDir dir;
    keep(dir, c.record, c.width, c.height);
    const auto read = load_first_look(dir.path().string(), c.asked);
    // Must stop the test on a mismatch: past this line an empty result can only be an expected
    // refusal, and a present one an expected read.
    ASSERT_EQ(read.has_value(), c.read);
    if (!read) continue;
    EXPECT_EQ(read->record, c.record);
    EXPECT_EQ(read->width, c.width);
    EXPECT_EQ(read->height, c.height);
    EXPECT_EQ(read->page.size(), static_cast<std::size_t>(c.width) * c.height);
    EXPECT_EQ(read->page[0], 0xFF05030Au);
  }
}

TEST(FirstLookRecord, EachLanguageHasItsOwnPageDigest) {
  const std::string english = first_look_page_digest(Language::English);
  EXPECT_EQ(english.size(), 64u);
  EXPECT_NE(english, first_look_page_digest(Language::Turkish));
}

TEST(FirstLookRecord, ARecordNotWrittenByThisProgramIsNotRead) {
  const std::string digest = first_look_page_digest(Language::English);
  // The unchanged record has to parse first; otherwise the refusals below could come from
  // something other than the one part each of them alters.
  EXPECT_TRUE(parse_first_look_record("tk-first-look-1 120 80 1 en " + digest + " 50 20 40"));
  // The last two rows add a field after the end and shorten the digest. The explicit std::string
  // there gives the braced list a single element type, which the loop needs.
  for (const std::string& text : {
           "tk-first-look-0 120 80 1 en " + digest + " 50 20 40",  // another version
           "tk-first-look-1 120 80 0 en " + digest + " 50 20 40",  // no scale
           "tk-first-look-1 120 80 1 de " + digest + " 50 20 40",  // no such page
           "tk-first-look-1 120 80 1 en " + digest + " 50 20 0",   // no hole
           "tk-first-look-1 120 80 1 en " + digest + " 50 20 40 1",
           std::string("tk-first-look-1 120 80 1 en abc 50 20 40"),
       }) {
    EXPECT_FALSE(parse_first_look_record(text)) << text;
  }
}

// Painted for a window of exactly this size and scale, or not used.
TEST(FirstLookRecord, APictureFitsOnlyTheWindowItWasPaintedFor) {
  const FirstLookRecord kept = english(1280, 820, 1);
  struct Case {
    int width, height, scale;
    bool fits;
  };
  // One unit off in either direction is enough to refuse. The last case covers the same 1280x820
  // screen pixels as the kept picture, as 640x410 at scale 2, and still does not fit: the three
  // numbers are compared, not their product.
  for (const Case& c :
       {Case{1280, 820, 1, true}, Case{1281, 820, 1, false}, Case{1280, 819, 1, false},
        Case{1280, 820, 2, false}, Case{640, 410, 2, false}}) {
    EXPECT_EQ(first_look_fits(kept, c.width, c.height, c.scale), c.fits)
        << c.width << "x" << c.height << " at " << c.scale;
  }
}

}  // namespace
