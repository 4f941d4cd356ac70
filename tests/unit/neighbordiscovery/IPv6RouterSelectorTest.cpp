#include "NDMessages.h"

#include <Calverin/Stack/IPv6RouterSelector.h>
#include <Calverin/Stack/NeighborCache.h>
#include <Calverin/Stack/RouterAdvertisementDecoder.h>

#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {

void AddRouter(NeighborCache& cache, const IPv6Address& router) {
  cache.update_from_router_advertisement(
      NDMessage(134, RouterAdvertisementBody(1800), router, IP6("ff02::1")).view<RouterAdvertisementDecoder>());
}

}  // namespace

// The manual router wins unless it is ::; otherwise the cache's routers take turns, and a
// change in their number changes whose turn it is.
TEST(IPv6RouterSelector, ManualRouterOrRoundRobin) {
  NeighborCache cache;
  IPv6RouterSelector selector(cache);
  EXPECT_EQ(selector.select(boost::none), boost::none);
  EXPECT_EQ(selector.select(IPv6Address()), boost::none);
  AddRouter(cache, IP6("fe80::2"));
  AddRouter(cache, IP6("fe80::1"));
  EXPECT_EQ(selector.getRouters(), (std::vector<IPv6Address>{IP6("fe80::1"), IP6("fe80::2")}));
  for (const boost::optional<IPv6Address>& manual : {boost::optional<IPv6Address>(), boost::make_optional(IPv6Address())}) {
    SCOPED_TRACE(manual ? "manual ::" : "no manual router");
    const auto first = selector.select(manual);
    const auto second = selector.select(manual);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(selector.select(manual), first);
  }
  EXPECT_EQ(selector.select(IP6("2001:db8::fe")), IP6("2001:db8::fe"));
  EXPECT_EQ(selector.select(boost::none), IP6("fe80::1"));  // turn 6: the manual choice took none
  AddRouter(cache, IP6("fe80::3"));
  EXPECT_EQ(selector.select(boost::none), IP6("fe80::2"));  // turn 7 of 3 routers
}
