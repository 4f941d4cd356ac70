#pragma once

#include <cstdint>

namespace Calverin {

// The most snapshots a client may have kept in one history: a ring of any count the
// allocator could address would still have to fit in memory, which a client's count of,
// say, 2^40 does not.
constexpr std::int64_t kMaxSnapshotBufferLength = 1000000;

// Whether `length` snapshots may be kept (0 and negatives are each setting's own rule).
constexpr bool FitsSnapshotBuffer(std::int64_t length) { return length <= kMaxSnapshotBufferLength; }

}  // namespace Calverin
