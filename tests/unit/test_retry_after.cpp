// What a server's Retry-After asks for.

#include <gtest/gtest.h>

#include "rules/retry_after.h"

namespace {

using namespace std::chrono_literals;

TEST(RetryAfter, SecondsOrAnHttpDateCountedFromNow) {
  // 2026-12-18 12:00:00 UTC.
  const auto now = std::chrono::system_clock::time_point(1797595200s);
  const std::pair<const char*, std::optional<std::chrono::seconds>> cases[] = {
      {"120", 120s},
      {"0", 0s},
      {" 30 ", 30s},
      {"0030", 30s},
      {"12345678901234567890", 999999999s},  // longer than anyone waits; the caller caps it
      {"Fri, 18 Dec 2026 12:01:30 GMT", 90s},
      {"Fri, 18 Dec 2026 11:59:00 GMT", 0s},  // already past
      {"Sat, 19 Dec 2026 12:00:00 GMT", 86400s},
      {"Friday, 18-Dec-26 12:01:30 GMT", 90s},  // the older forms HTTP still accepts
      {"Fri Dec 18 12:01:30 2026", 90s},
      {"Fri, 18 Dez 2026 12:01:30 GMT", std::nullopt},
      {"Fri, 32 Dec 2026 12:01:30 GMT", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(parse_retry_after(value, now), expected) << value;
  }
}

}  // namespace
