#include <Calverin/Stack/IPv6RouterSelector.h>

#include <Calverin/Stack/NeighborCache.h>

namespace Calverin {
namespace Stack {

boost::optional<IPv6Address> IPv6RouterSelector::select(const boost::optional<IPv6Address>& manualRouter) {
  if (manualRouter && *manualRouter != IPv6Address()) return manualRouter;
  // Learnt routers are taken in turn, whatever their reachability; RFC 4861 §6.3.6 prefers routers
  // known to be reachable and round-robins only when none is.
  const std::vector<IPv6Address> routers = mCache.getRouters();
  if (routers.empty()) return boost::none;
  return routers[mCounter++ % routers.size()];
}

std::vector<IPv6Address> IPv6RouterSelector::getRouters() const { return mCache.getRouters(); }

}  // namespace Stack
}  // namespace Calverin
