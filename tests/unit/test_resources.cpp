#include <gtest/gtest.h>

#include "common/resources.h"

namespace {

TEST(CompiledAssets, TheSameBytesEveryTimeAndAMissingOneStopsTheProgramByName) {
  const auto first = compiled_asset("offline-page.html");
  ASSERT_FALSE(first.empty());
  const auto second = compiled_asset("offline-page.html");
  EXPECT_EQ(first.data(), second.data()) << "the bytes handed out before were let go";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.data()), 15), "<!DOCTYPE html>");
  EXPECT_DEATH(
      compiled_asset("no-such-asset.png"),
      "tarvik-korvo: missing compiled-in asset: /com/tarvikkorvo/TarvikKorvo/no-such-asset.png");
}

}  // namespace
