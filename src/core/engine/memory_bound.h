#pragma once

#include <cstdint>
#include <optional>

// How far the web process may grow. At the limit the web engine ends it (the crash recovery then
// brings the game back) before the kernel's out-of-memory killer picks a victim of its own, which
// may be another program or the desktop. Below it the engine frees what it can from the
// conservative and strict fractions of the limit on, as it does by default.
struct MemoryBound {
  std::uint64_t limit_mib = 0;
  double conservative = 0;  // fractions of the limit
  double strict = 0;
  double kill = 1.0;
  double poll_seconds = 0;
  bool operator==(const MemoryBound&) const = default;
};

// The bound for a machine with `ram_mib` of memory: half of it, never under 2 GiB, so a normal
// game never meets it. Where the engine would start freeing memory (its own default thresholds)
// stays where it was. Nothing when the memory size is unknown (0): the engine's default then.
std::optional<MemoryBound> memory_bound_for(std::uint64_t ram_mib);

// This machine's physical memory in MiB, or 0 when it cannot be told.
std::uint64_t physical_memory_mib();
