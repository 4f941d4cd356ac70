#include "NDLayerBed.h"

#include <LogCapture.h>
#include <gtest/gtest.h>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;
using namespace std::chrono_literals;

namespace {

const IPv6Address kAddress = IP6("2001:db8::42");

IPv6AddressState StateOf(IPv6TestBed& bed, const IPv6Address& address) {
  return bed.run([&](Internal) {
    for (const auto& r : bed.mIPv6->mAddresses.getManual().getRecords())
      if (r.mAddress == address) return r.mState;
    return IPv6AddressState::Invalid;
  });
}

bool Has(const LogCapture& log, const std::string& part) { return log.containsSubstring(part); }

}  // namespace

// No duplicate on the link: one solicitation from :: without options to the address's
// solicited-node group, then, RetransTime after the start, the address is preferred, its
// group joined and the future fulfilled.
TEST(DuplicateAddressDetection, UniqueAddressBecomesPreferred) {
  LogCapture log(Logging::INFO);
  NDLayerBed bed;
  bed.clearSent();
  const auto started = std::chrono::steady_clock::now();
  std::future<void> done = bed.run([&](Internal in) { return bed.mIPv6->addManualAddress(in, kAddress, 64); });
  EXPECT_EQ(StateOf(bed, kAddress), IPv6AddressState::Tentative);
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_NO_THROW(done.get());
  EXPECT_GE(std::chrono::steady_clock::now() - started, NDLayerBed::kRetransTime);
  EXPECT_EQ(StateOf(bed, kAddress), IPv6AddressState::Preferred);
  const auto solicitations = SentOfType(bed, 135);
  ASSERT_EQ(solicitations.size(), 1u);
  const SentND& ns = solicitations[0];
  EXPECT_EQ(ns.source(), IPv6Address());
  EXPECT_EQ(ns.destination(), kAddress.getSolicitedNodeMulticast());
  EXPECT_EQ(ns.destinationMAC(), MACAddress({0x33, 0x33, 0xff, 0, 0, 0x42}));
  EXPECT_EQ(ns.target(), kAddress);
  EXPECT_EQ(ns.messageSize(), 24u);
  EXPECT_TRUE(ns.checksumVerifies());
  EXPECT_TRUE(Has(log, "performDAD for " + kAddress.toString()));
  EXPECT_TRUE(Has(log, "Duplicate Address Detection for " + kAddress.toString() +
                           " succeeded. Address is considered to be unique."));
  bed.run([&](Internal in) {
    EXPECT_FALSE(bed.mIPv6->isPerformingDAD(in, kAddress));
    EXPECT_TRUE(bed.mIPv6->isListeningTo(in, kAddress.getSolicitedNodeMulticast()));
  });
}

// The signs of a duplicate while the address is tentative: an advertisement for it (any
// flags), or a solicitation for it from :: (another host testing it). Either fails the
// future at once and makes the address invalid; the completion step then only logs. A
// solicitation from a unicast source is ignored.
TEST(DuplicateAddressDetection, DuplicatesFailTheFuture) {
  struct Case {
    const char* name;
    NDPacket packet;
    std::string line;
  } cases[] = {
      {"advertisement", NDMessage(136, NeighborBody(0x20, kAddress, LinkLayerOption(2, kNeighborMAC)), kAddress, kAllNodes),
       " Duplicate address detected: " + kAddress.toString()},
      {"advertisement without flags", NDMessage(136, NeighborBody(0, kAddress), kNeighborLL, kAllNodes),
       " Duplicate address detected: " + kAddress.toString()},
      {"probe from ::", NDMessage(135, NeighborBody(0, kAddress), IPv6Address(), kAddress.getSolicitedNodeMulticast()),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log(Logging::INFO);
    NDLayerBed bed(500ms);
    std::future<void> done = bed.run([&](Internal in) { return bed.mIPv6->addManualAddress(in, kAddress, 64); });
    // Ignored: only a probe from :: is a sign of a duplicate.
    bed.receiveND(NDMessage(135, NeighborBody(0, kAddress, LinkLayerOption(1, kNeighborMAC)), kNeighborLL, kAddress));
    EXPECT_TRUE(Has(log, "Ignoring Neighbor Solicitation on tentative IP: " + kAddress.toString()));
    EXPECT_TRUE(SentOfType(bed, 136).empty());
    EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);

    bed.receiveND(c.packet);
    ASSERT_EQ(done.wait_for(0s), std::future_status::ready);
    try {
      done.get();
      FAIL() << "no exception";
    } catch (const IPv6Protocol::DuplicateAddressDetected& e) {
      EXPECT_EQ(e.getArgString(), kAddress.toString());
    }
    if (!c.line.empty()) {
      EXPECT_TRUE(Has(log, "): " + c.line));
    }
    EXPECT_EQ(StateOf(bed, kAddress), IPv6AddressState::Invalid);
    bed.run([&](Internal in) {
      EXPECT_FALSE(bed.mIPv6->hasAddress(in, kAddress));
      EXPECT_TRUE(bed.mIPv6->getManualAddresses(in).empty());
    });
    ASSERT_TRUE(WaitFor([&] {
      return Has(log, "Duplicate Address Detection for " + kAddress.toString() +
                          " complete. Address was (earlier) detected as a duplicate.");
    }));
    EXPECT_EQ(StateOf(bed, kAddress), IPv6AddressState::Invalid);
  }
}

// One test per address at a time; an address the layer does not hold, or detection
// switched off, completes at once.
TEST(DuplicateAddressDetection, RefusalsAndShortcuts) {
  LogCapture log(Logging::INFO);
  NDLayerBed bed(500ms);
  std::future<void> first = bed.run([&](Internal in) { return bed.mIPv6->addManualAddress(in, kAddress, 64); });
  bed.run([&](Internal in) {
    try {
      bed.mIPv6->addManualAddress(in, kAddress, 64);
      ADD_FAILURE() << "no exception";
    } catch (const IPv6Protocol::AlreadyPerformingDuplicateAddressDetection& e) {
      EXPECT_EQ(e.getArgString(), kAddress.toString());
    }
    EXPECT_TRUE(bed.mIPv6->isPerformingDAD(in, kAddress));
  });
  EXPECT_TRUE(Has(log, ": throw AlreadyPerformingDuplicateAddressDetection(" + kAddress.toString() + ")"));
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_NO_THROW(first.get());

  bed.clearSent();
  std::future<void> foreign = bed.run([&](Internal in) { return bed.mIPv6->performDAD(in, IPv6Address(), IP6("2001:db8::99")); });
  EXPECT_EQ(foreign.wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(Has(log, "Attempted DAD on a non-assigned address: 2001:0db8:0000:0000:0000:0000:0000:0099"));

  std::future<void> off = bed.run([&](Internal in) {
    bed.mIPv6->mDuplicateAddressDetectionEnabled = false;
    return bed.mIPv6->addManualAddress(in, IP6("2001:db8::43"), 64);
  });
  EXPECT_EQ(off.wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(SentOfType(bed, 135).empty());

  // A duplicate reported for an address under no test.
  bed.run([&](Internal in) { bed.mIPv6->notifyDuplicateAddressDetected(in, IPv6InterfaceAddress(IP6("2001:db8::44"), IPv6AddressState::Invalid)); });
  EXPECT_TRUE(Has(log, "IPv6Protocol::notifyDuplicateAddressDetected: not found: "));
}

// A test started again after a duplicate ended the first is not ended by the first one's
// completion step.
TEST(DuplicateAddressDetection, RestartAfterADuplicateRunsItsFullTime) {
  NDLayerBed bed(400ms);
  std::future<void> first = bed.run([&](Internal in) { return bed.mIPv6->addManualAddress(in, kAddress, 64); });
  bed.receiveND(NDMessage(136, NeighborBody(0x20, kAddress), kNeighborLL, kAllNodes));
  ASSERT_EQ(first.wait_for(0s), std::future_status::ready);
  std::this_thread::sleep_for(200ms);
  const auto restarted = std::chrono::steady_clock::now();
  std::future<void> second = bed.run([&](Internal in) { return bed.mIPv6->addManualAddress(in, kAddress, 64); });
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_GE(std::chrono::steady_clock::now() - restarted, 400ms);
  EXPECT_NO_THROW(second.get());
  EXPECT_EQ(StateOf(bed, kAddress), IPv6AddressState::Preferred);
}
