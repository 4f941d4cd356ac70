#include "IPv6TestBed.h"

#include <Calverin/Stack/IPv6OverEthernet.h>
#include <Calverin/Stack/IPv6Prefix.h>
#include <Calverin/Stack/RouterAdvertisementDecoder.h>

#include <boost/optional/optional_io.hpp>

#include <LogCapture.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {


std::vector<IPv6Address> AddressesOf(const std::vector<IPv6InterfaceAddress>& records) {
  std::vector<IPv6Address> out;
  for (const auto& r : records) out.push_back(r.mAddress);
  return out;
}

// A prefix information option as a router advertises it.
RouterAdvertisementDecoder::PrefixInformation PrefixOption(const IPv6Address& prefix, std::uint32_t valid,
                                                         std::uint32_t preferred) {
  RouterAdvertisementDecoder::PrefixInformation option;
  option.mBytes = {3, 4, 64, 0xc0};
  for (int i = 0; i < 4; ++i) {
    option.mBytes[4 + i] = static_cast<std::uint8_t>(valid >> (24 - 8 * i));
    option.mBytes[8 + i] = static_cast<std::uint8_t>(preferred >> (24 - 8 * i));
  }
  std::copy(prefix.bytes().begin(), prefix.bytes().end(), option.mBytes.begin() + 16);
  return option;
}

}  // namespace

// A new layer holds exactly one address, the link-local one made from the Ethernet MAC
// (modified EUI-64), preferred for ever; it is an IPv6OverEthernet and knows the port's MAC.
TEST(IPv6Protocol, StartsWithTheLinkLocalAddressOfTheMAC) {
  IPv6TestBed bed;
  bed.run([&](Internal in) {
    IPv6Protocol& ipv6 = *bed.mIPv6;
    EXPECT_NE(dynamic_cast<IPv6OverEthernet*>(&ipv6), nullptr);
    EXPECT_EQ(&ipv6.getLLP(), bed.mEthernet.get());
    const IPv6InterfaceAddress linkLocal = ipv6.getLinkLocalIP(in);
    EXPECT_EQ(linkLocal.mAddress, A("fe80::211:22ff:fe33:4455"));
    EXPECT_EQ(linkLocal.mState, IPv6AddressState::Preferred);
    EXPECT_EQ(linkLocal.mPreferredUntil, IPv6Never);
    EXPECT_EQ(linkLocal.mValidUntil, IPv6Never);
    EXPECT_TRUE(ipv6.getManualAddresses(in).empty());
    EXPECT_TRUE(ipv6.getDHCPAddresses(in).empty());
    EXPECT_TRUE(ipv6.getStatelessAddresses(in).empty());
    EXPECT_TRUE(ipv6.hasAddress(in, kLinkLocal));
    EXPECT_FALSE(ipv6.hasAddress(in, A("fe80::1")));
    EXPECT_EQ(ipv6.getLocalMAC(in), kHostMAC);
    EXPECT_EQ(ipv6.getRetransTime(in), std::chrono::milliseconds(1000));
    const auto reachable = ipv6.getReachableTime(in).count();
    EXPECT_GE(reachable, 15000);
    EXPECT_LT(reachable, 45001);
    ipv6.setReachableTime(in, std::chrono::milliseconds(7));
    ipv6.setRetransTime(in, std::chrono::milliseconds(9));
    EXPECT_EQ(ipv6.getReachableTime(in), std::chrono::milliseconds(7));
    EXPECT_EQ(ipv6.getRetransTime(in), std::chrono::milliseconds(9));
    // With only the link-local address every destination gets it as its source.
    for (const char* destination : {"2001:db8::1", "fe80::9", "ff02::16", "ff05::1", "fd00::1"})
      EXPECT_EQ(ipv6.selectSourceIP(in, A(destination)), kLinkLocal) << destination;
  });
}

// Manual addresses: a length outside 1..128 is refused before anything changes; an added
// address is tentative (it counts as the port's own) and its prefix, as given, is on-link
// and stays so after the address goes; adding it again replaces the record.
TEST(IPv6Protocol, ManualAddressesAndTheirPrefixes) {
  IPv6TestBed bed;
  bed.run([&](Internal in) {
    IPv6Protocol& ipv6 = *bed.mIPv6;
    ipv6.mDuplicateAddressDetectionEnabled = false;
    for (unsigned length : {0u, 129u, 255u})
      EXPECT_THROW(ipv6.addManualAddress(in, A("fd00::1"), static_cast<unsigned char>(length)),
                   std::invalid_argument)
          << length;
    EXPECT_TRUE(ipv6.getManualAddresses(in).empty());
    EXPECT_FALSE(ipv6.isOnLink(in, A("fd00::abcd")));

    ipv6.addManualAddress(in, A("fd00::1"), 64).get();
    ipv6.addManualAddress(in, A("2001:db8:1::2"), 48).get();
    ipv6.addManualAddress(in, A("fd00::1"), 64).get();
    const auto manual = ipv6.getManualAddresses(in);
    ASSERT_EQ(AddressesOf(manual), (std::vector<IPv6Address>{A("2001:db8:1::2"), A("fd00::1")}));
    for (const auto& record : manual) EXPECT_TRUE(record.isTentative());
    EXPECT_TRUE(ipv6.hasAddress(in, A("fd00::1")));

    const struct {
      const char* address;
      bool onLink;
    } table[] = {{"fd00::abcd", true},   {"fd00:0:0:1::1", false}, {"2001:db8:1:ffff::9", true},
                 {"2001:db8:2::1", false}, {"fe80::1234", true},     {"febf::1", true},
                 {"fec0::1", false},     {"fd00::1", true}};
    for (const auto& row : table) EXPECT_EQ(ipv6.isOnLink(in, A(row.address)), row.onLink) << row.address;
    const auto match = ipv6.performLongestPrefixMatch(in, A("fd00::abcd"));
    ASSERT_TRUE(match);
    EXPECT_EQ(match->getAddress(), A("fd00::1"));  // host bits kept
    EXPECT_EQ(match->getLength(), 64);
    // A global destination now prefers the global (tentative) address.
    EXPECT_EQ(ipv6.selectSourceIP(in, A("2001:db8:5::1")), A("2001:db8:1::2"));
    EXPECT_EQ(ipv6.selectSourceIP(in, A("fd00::1")), A("fd00::1"));  // own address: itself

    ipv6.removeManualAddress(in, A("fd00::1"));
    ipv6.removeManualAddress(in, A("fd00::99"));  // absent: nothing happens
    EXPECT_EQ(AddressesOf(ipv6.getManualAddresses(in)), std::vector<IPv6Address>{A("2001:db8:1::2")});
    EXPECT_FALSE(ipv6.hasAddress(in, A("fd00::1")));
    EXPECT_TRUE(ipv6.isOnLink(in, A("fd00::abcd")));
    ipv6.clearManualAddresses(in);
    EXPECT_TRUE(ipv6.getManualAddresses(in).empty());
    EXPECT_TRUE(ipv6.isOnLink(in, A("2001:db8:1:ffff::9")));
  });
}

// DHCP addresses enter tentative with their lifetimes; stateless ones enter preferred with
// the option's lifetimes (all ones is a number of seconds, not infinity) and the port then
// listens to their solicited-node groups.
TEST(IPv6Protocol, DHCPAndStatelessAddresses) {
  IPv6TestBed bed;
  bed.run([&](Internal in) {
    IPv6Protocol& ipv6 = *bed.mIPv6;
    ipv6.mDuplicateAddressDetectionEnabled = false;
    ipv6.addDHCPAddress(in, A("2001:db8:1::d"), std::chrono::seconds(100), std::chrono::seconds(200)).get();
    const auto dhcp = ipv6.getDHCPAddresses(in);
    ASSERT_EQ(AddressesOf(dhcp), std::vector<IPv6Address>{A("2001:db8:1::d")});
    EXPECT_TRUE(dhcp[0].isTentative());
    ipv6.removeDHCPAddress(in, A("2001:db8:1::d"));
    EXPECT_TRUE(ipv6.getDHCPAddresses(in).empty());

    const IPv6Address stateless = A("2001:db8:1:0:211:22ff:fe33:4455");
    EXPECT_FALSE(ipv6.isListeningTo(in, stateless.getSolicitedNodeMulticast()));
    const auto before = std::chrono::steady_clock::now();
    ipv6.addStatelessAddress(in, stateless, PrefixOption(A("2001:db8:1::"), 0xffffffff, 3600));
    const auto records = ipv6.getStatelessAddresses(in);
    ASSERT_EQ(AddressesOf(records), std::vector<IPv6Address>{stateless});
    EXPECT_EQ(records[0].mState, IPv6AddressState::Preferred);
    EXPECT_NE(records[0].mValidUntil, IPv6Never);
    EXPECT_GE(records[0].mValidUntil, before + std::chrono::seconds(4294967295));
    EXPECT_LE(records[0].mPreferredUntil, std::chrono::steady_clock::now() + std::chrono::seconds(3600));
    EXPECT_TRUE(ipv6.isListeningTo(in, stateless.getSolicitedNodeMulticast()));
    EXPECT_TRUE(ipv6.isListeningTo(in, kAllNodes));
    EXPECT_FALSE(ipv6.isListeningTo(in, A("ff02::1:ff00:9")));
    // Joining again reuses the listener.
    ipv6.addStatelessAddress(in, stateless, PrefixOption(A("2001:db8:1::"), 10, 10));
    EXPECT_EQ(ipv6.getMLD(in).getSessionCount(in), 1u);
  });
}

// A stateless address whose lifetimes run out turns deprecated, then invalid; an invalid
// address is no longer the port's own.
TEST(IPv6Protocol, ExpiredAddressesAreNoLongerOwn) {
  IPv6TestBed bed;
  LogCapture log(Logging::WARNING);
  const IPv6Address address = A("2001:db8:7::1");
  bed.run([&](Internal in) { bed.mIPv6->addStatelessAddress(in, address, PrefixOption(A("2001:db8:7::"), 0, 0)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  bed.run([&](Internal in) {
    EXPECT_FALSE(bed.mIPv6->hasAddress(in, address));
    EXPECT_TRUE(bed.mIPv6->getStatelessAddresses(in).empty());
  });
  std::ostringstream deprecated, invalid;
  deprecated << address << " is deprecated";
  invalid << address << " is invalid";
  EXPECT_TRUE(log.containsSubstring(deprecated.str()));
  EXPECT_TRUE(log.containsSubstring(invalid.str()));
}

// The manual router is kept as set; :: is kept too (router choice then ignores it).
TEST(IPv6Protocol, ManualRouter) {
  IPv6TestBed bed;
  bed.run([&](Internal in) {
    EXPECT_FALSE(bed.mIPv6->getManualRouter(in));
    bed.mIPv6->setManualRouter(in, A("fe80::1"));
    EXPECT_EQ(bed.mIPv6->getManualRouter(in), A("fe80::1"));
    bed.mIPv6->setManualRouter(in, IPv6Address());
    EXPECT_EQ(bed.mIPv6->getManualRouter(in), IPv6Address());
  });
}

// A scheduled step runs on the stack thread when due, and not at all once the layer is gone.
TEST(IPv6Protocol, ScheduledStepsDieWithTheLayer) {
  IPv6TestBed bed;
  std::atomic<int> ran{0};
  bed.run([&](Internal in) {
    bed.mIPv6->scheduleAt(in, std::chrono::steady_clock::now(), [&](Internal) { ++ran; });
    bed.mIPv6->scheduleAt(in, std::chrono::steady_clock::now() + std::chrono::milliseconds(100),
                          [&](Internal) { ran += 10; });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  bed.run([&](Internal) {
    bed.mIPv6.reset();
    bed.mStack.mProtocols.erase(bed.mStack.mProtocols.begin() + 1, bed.mStack.mProtocols.end());
    bed.mStack.mProtocolKeys.erase(bed.mStack.mProtocolKeys.begin() + 1, bed.mStack.mProtocolKeys.end());
    bed.mICMP.reset();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(ran.load(), 1);
}
