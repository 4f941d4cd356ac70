/*
 * Prints a neighbour cache entry state by name for logs.
 */
#include <Calverin/Stack/NeighborCacheEntryState.h>

namespace Calverin {
namespace Stack {

std::ostream& operator<<(std::ostream& os, NeighborCacheEntryState state) {
  switch (state) {
    case Unfound: return os << "Unfound";
    case Incomplete: return os << "Incomplete";
    case Reachable: return os << "Reachable";
    case Stale: return os << "Stale";
    case Delay: return os << "Delay";
    case Probe: return os << "Probe";
  }
  // A value outside the enumerators is printed with its number.
  return os << "(Invalid NeighborCacheEntryState: " << static_cast<int>(state) << ")";
}

}  // namespace Stack
}  // namespace Calverin
