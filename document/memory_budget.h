// Whether the document part of a run fits in the memory this process can still take. The part
// is held in memory whole, and its block boundaries and document model take at most about twice
// its size more on any input; a part refused here ends its run with the run's failure instead
// of exhausting the machine's memory (a small damaged package can unpack to a part of a GiB).
#pragma once

#include <cstdint>
#include <optional>

namespace document {

// The memory a run on a part of n bytes may need: the part, its boundaries and its model.
inline constexpr std::uint64_t kPartMemoryFactor = 3;

// The memory this process can still take, in bytes: the least of the memory the system has
// available (MemAvailable), the room left under the address-space limit (RLIMIT_AS) and the
// room left under the memory limit of the process's control groups (v2 memory.max, v1
// memory.limit_in_bytes, each level up to the root). Nothing when none of them can be read.
std::optional<std::uint64_t> availableMemory();

// True when a part of `partBytes` bytes fits: kPartMemoryFactor times its size is at most the
// available memory (or nothing tells what is available).
bool partFitsInMemory(std::uint64_t partBytes);

// Puts `bytes` in place of what the machine has available, for tests; nothing restores it.
void setAvailableMemoryForTesting(std::optional<std::uint64_t> bytes);

} // namespace document
