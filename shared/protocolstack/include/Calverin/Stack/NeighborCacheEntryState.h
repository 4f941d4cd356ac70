#pragma once

#include <ostream>

namespace Calverin {
namespace Stack {

// The reachability state of a neighbour (RFC 4861 section 7.3.2). Unfound is what lookups
// answer for an address without entry; it is never stored.
enum NeighborCacheEntryState {
  Unfound = 0,
  Incomplete = 1,
  Reachable = 2,
  Stale = 3,
  Delay = 4,
  Probe = 5,
};

// The state's name; any other value as "(Invalid NeighborCacheEntryState: <decimal>)".
std::ostream& operator<<(std::ostream& os, NeighborCacheEntryState state);

}  // namespace Stack
}  // namespace Calverin
