/*
 * Compares assets compiled into the program byte for byte with their files under TK_ASSETS_DIR,
 * and checks that an unknown name ends the process.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "common/resources.h"

namespace {

TEST(CompiledAssets, EachIsItsFileFromAssetsAndAMissingOneStopsTheProgramByName) {
  for (const char* name : {"offline-page.html", "icon-256.png"}) {
    SCOPED_TRACE(name);
    std::ifstream file(std::string(TK_ASSETS_DIR "/") + name, std::ios::binary);
    const std::string expected{std::istreambuf_iterator<char>(file), {}};
    ASSERT_FALSE(expected.empty());
    // A repeated request must give the same bytes.
    for (int call = 0; call < 2; ++call) {
      const auto asset = compiled_asset(name);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(asset.data()), asset.size()), expected);
    }
  }
  // The call runs in a child process, so the test program survives it.
  EXPECT_DEATH(
      compiled_asset("no-such-asset.png"),
      "tarvik-korvo: missing compiled-in asset: /com/tarvikkorvo/TarvikKorvo/no-such-asset.png");
}

}  // namespace
