// What a port's stack spends on the ARP broadcasts of a busy segment that are not for it.
#include "StackTestBed.h"

#include <Calverin/Stack/ARPHeader.h>

#include <AllocationCount.h>
#include <gtest/gtest.h>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {

Bytes RequestFrame(const MACAddress& asker, const IPv4Address& sender, const IPv4Address& target) {
  const ARPHeader h = MakeARPRequest(asker, sender, target);
  return Frame(MACAddress({0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), asker, 0x0806, Bytes(h.bytes(), h.bytes() + sizeof h));
}

}  // namespace

// Requests for other hosts, from many askers, are refused without a session made for any of
// them: no allocation, nothing sent, nothing learned, each counted as a valid message.
TEST(ARPBroadcastCost, RequestsForOtherHostsAllocateNothing) {
  StackTestBed bed;
  std::vector<Bytes> frames;
  for (std::uint8_t n = 1; n <= 50; ++n)
    frames.push_back(RequestFrame(MACAddress({0x02, 0, 0, 0, 1, n}), IPv4Address(10, 0, 1, n), IPv4Address(10, 0, 2, n)));
  frames.push_back(RequestFrame(MACAddress({0x02, 0, 0, 0, 1, 99}), kLocalIP, kLocalIP));  // claims our address
  bed.run([&](Internal in) {
    bed.receive(in, frames.back());  // the ARP layer finds the IPv4 layer once, on first use
    const std::uint64_t validBefore = bed.mARP->getValidCount();
    std::size_t allocations = 0;
    for (const Bytes& frame : frames) {
      const Stack::ReceivedBytes data(frame.data(), frame.size(), StackTestBed::kReceiveTime);
      allocations += AllocationsOf([&] { bed.mEthernet->mPopFunction(in, *bed.mL1, data); });
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(bed.mEthernet->getSessionCount(in), 0u);
    EXPECT_EQ(bed.mARP->getCache().size(), 0u);
    EXPECT_EQ(bed.mARP->getValidCount(), validBefore + frames.size());
  });
  EXPECT_TRUE(bed.sent().empty());
  // A request for the port itself still opens the session its reply leaves through.
  bed.run([&](Internal in) {
    bed.receive(in, RequestFrame(MACAddress({0x02, 0, 0, 0, 1, 7}), IPv4Address(10, 0, 1, 7), kLocalIP));
    EXPECT_EQ(bed.mEthernet->getSessionCount(in), 1u);
  });
  EXPECT_EQ(bed.sent().size(), 1u);
}
