#include <gtest/gtest.h>

#include "engine/memory_bound.h"

namespace {

TEST(MemoryBound, HalfTheMemoryWithAFloorAndTheEnginesOwnFreeingLeftWhereItWas) {
  struct Case {
    std::uint64_t ram_mib;
    std::uint64_t limit_mib;
    // Where the engine starts freeing memory, in MiB: by default 0.33 and 0.5 of the smaller of
    // 3 GiB and the machine's memory.
    double conservative_mib, strict_mib;
  };
  const Case cases[] = {
      {1024, 2048, 337.92, 512},    // the floor is above the machine: the kernel comes first
      {4096, 2048, 1013.76, 1536},  // freeing starts where it did, well before the limit
      {6144, 3072, 1013.76, 1536},  {8192, 4096, 1013.76, 1536},
      {16384, 8192, 1013.76, 1536}, {65536, 32768, 1013.76, 1536},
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
