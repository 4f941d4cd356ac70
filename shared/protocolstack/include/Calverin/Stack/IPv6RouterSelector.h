#pragma once

#include <Calverin/IPv6Address.h>

#include <boost/optional.hpp>

#include <cstdint>
#include <vector>

namespace Calverin {
namespace Stack {

class NeighborCache;

// The default-router choice of one IPv6 layer: the manual router when one is set (and is
// not ::), otherwise the routers of the neighbour cache in turn. Stack thread only.
class IPv6RouterSelector {
 public:
  explicit IPv6RouterSelector(const NeighborCache& cache) : mCache(cache) {}

  // Empty when there is no router. Every choice among the cache's routers moves the turn on.
  boost::optional<IPv6Address> select(const boost::optional<IPv6Address>& manualRouter);
  // The cache's routers, ascending.
  std::vector<IPv6Address> getRouters() const;

 private:
  const NeighborCache& mCache;
  std::uint32_t mCounter = 0;
};

}  // namespace Stack
}  // namespace Calverin
