#include <gtest/gtest.h>

#include "view/memory_bound.h"

namespace {

TEST(MemoryBound, HalfTheMemoryWithAFloorAndTheEnginesOwnFreeingLeftWhereItWas) {
  struct Case {
    std::uint64_t ram_mib;
    std::uint64_t limit_mib;
    // Where the engine starts freeing memory, in MiB: by default 0.8 and 0.9 of the smaller of
    // 3 GiB and the machine's memory, unless the limit comes first.
    double conservative_mib, strict_mib;
  };
  const Case cases[] = {
      {1024, 2048, 819.2, 921.6},    // the floor is above the machine: the kernel comes first
      {4096, 2048, 1638.4, 1843.2},  // freeing starts before the limit, not after it
      {6144, 3072, 2457.6, 2764.8},  {8192, 4096, 2457.6, 2764.8},
      {16384, 8192, 2457.6, 2764.8}, {65536, 32768, 2457.6, 2764.8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ram_mib);
    const auto bound = memory_bound_for(c.ram_mib);
    ASSERT_TRUE(bound.has_value());
    EXPECT_EQ(bound->limit_mib, c.limit_mib);
    const double limit = static_cast<double>(bound->limit_mib);
    EXPECT_NEAR(bound->conservative * limit, c.conservative_mib, 0.01);
    EXPECT_NEAR(bound->strict * limit, c.strict_mib, 0.01);
    EXPECT_EQ(bound->kill, 1.0);  // ended at the limit itself
    EXPECT_EQ(bound->poll_seconds, 10.0);
    // What the web engine accepts: 0 < conservative < strict < 1 <= kill.
    EXPECT_GT(bound->conservative, 0.0);
    EXPECT_LT(bound->conservative, bound->strict);
    EXPECT_LT(bound->strict, 1.0);
  }
  EXPECT_EQ(memory_bound_for(0), std::nullopt) << "unknown memory: the engine's own default";
}

TEST(MemoryBound, ThisMachinesMemoryIsKnown) {
  EXPECT_GT(physical_memory_mib(), 256u);
}

}  // namespace
