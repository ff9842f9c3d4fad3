#include "engine/memory_bound.h"

#include <unistd.h>

#include <algorithm>

namespace {

constexpr std::uint64_t kFloorMib = 2048;
// The web engine's own defaults (those of a new WebKitMemoryPressureSettings): it starts freeing
// memory at these fractions of the smaller of 3 GiB and the machine's memory, and looks every
// 30 s; a leaking game is caught sooner here.
constexpr std::uint64_t kEngineBaseMib = 3072;
constexpr double kEngineConservative = 0.33, kEngineStrict = 0.5;
constexpr double kPollSeconds = 10;

}  // namespace

std::optional<MemoryBound> memory_bound_for(std::uint64_t ram_mib) {
  if (ram_mib == 0) return std::nullopt;
  MemoryBound bound;
  bound.limit_mib = std::max(kFloorMib, ram_mib / 2);
  bound.poll_seconds = kPollSeconds;
  // Where the engine starts freeing memory stays where it was: the limit is always above it.
  const double base = static_cast<double>(std::min(kEngineBaseMib, ram_mib));
  const double limit = static_cast<double>(bound.limit_mib);
  bound.conservative = kEngineConservative * base / limit;
  bound.strict = kEngineStrict * base / limit;
  return bound;
}

std::uint64_t physical_memory_mib() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / (1024 * 1024);
}
