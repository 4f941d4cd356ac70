/*
 * Exercises the blocking forms of the stack's calls, the ones given External() and run from a
 * thread other than the scheduler's. A blocking call starts on an async thread, the test polls the
 * bed's recorded frames until an ARP request has gone out, then plays the peer's reply inside
 * bed.run so the scheduler delivers it and the blocked call returns. Unanswered or refused
 * destinations reach the caller as exceptions, and once the scheduler is stopped every External
 * form throws Scheduler::Stopped.
 */
#include "StackTestBed.h"

#include <Calverin/Stack/ARPHeader.h>
#include <Calverin/Stack/UDPSocket.h>

#include <LogCapture.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {

// Polls every 2 ms for up to five seconds for any sent frame long enough for an Ethernet header
// plus ARP body (14 + 28 = 42 bytes) whose EtherType at offset 12 is ARP; the target is not
// checked.
bool WaitForRequest(StackTestBed& bed) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    for (const auto& f : bed.sent())
      if (f.size() >= 42 && Read16(f, 12) == 0x0806) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

Bytes Reply() {
  const ARPHeader h = MakeARPReply(kPeerMAC, kPeerIP, kLocalMAC, kLocalIP);
  return Frame(kLocalMAC, kPeerMAC, 0x0806, Bytes(h.bytes(), h.bytes() + sizeof h));
}

}  // namespace

// Opening from another thread waits for the ARP answer, and rethrows a failed one.
TEST(ExternalForms, OpenIPv4SessionWaitsForResolution) {
  // Sets the bed's ARP retry interval to 5 ms instead of the default 1000 ms.
  StackTestBed bed(true, std::chrono::milliseconds(5));
  auto opened = std::async(std::launch::async, [&] {
    return &OpenIPv4Session(External(), *bed.mIPv4, IPv4SessionConfig::Make(IPProtNum::UDP, kLocalIP, kPeerIP, 0));
  });
  // Waiting for the request makes the reply below answer a lookup that is already in progress.
  ASSERT_TRUE(WaitForRequest(bed));
  bed.run([&](Internal in) { bed.receive(in, Reply()); });
  // get() blocks until the async thread returns and rethrows anything the open threw there.
  IPv4Session* session = opened.get();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->getRemoteAddress(), kPeerIP);
  EXPECT_THROW(
      OpenIPv4Session(External(), *bed.mIPv4, IPv4SessionConfig::Make(IPProtNum::UDP, kLocalIP, IPv4Address(10, 0, 0, 99), 0)),
      ARPTimeout);
  // A default-constructed destination is refused with InvalidDestination rather than ending in
  // ARPTimeout.
  EXPECT_THROW(OpenIPv4Session(External(), *bed.mIPv4, IPv4SessionConfig::Make(IPProtNum::UDP, kLocalIP, IPv4Address(), 0)),
               ARPProtocol::InvalidDestination);
}

// A socket's resolve blocks until the next hop answers, after which sends leave at once.
TEST(ExternalForms, SocketResolveThenSend) {
  StackTestBed bed(true, std::chrono::milliseconds(5));
  UDPSocket socket(External(), bed.mStack);
  auto resolved = std::async(std::launch::async, [&] { socket.resolve(External(), kPeerIP); });
  ASSERT_TRUE(WaitForRequest(bed));
  bed.run([&](Internal in) { bed.receive(in, Reply()); });
  resolved.get();
  // Drops the ARP request recorded so far, so the single frame expected below is the send alone.
  bed.clearSent();
  bed.run([&](Internal in) {
    Packet p = PacketOf(Pattern(4));
    socket.send(in, p, kPeerIP, 9);
  });
  const auto sent = bed.sent();
  ASSERT_EQ(sent.size(), 1u);
  // The first six bytes are the Ethernet destination: the datagram went straight to the MAC
  // learned by resolve.
  EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 6), Bytes(kPeerMAC.bytes().begin(), kPeerMAC.bytes().end()));
  EXPECT_THROW(socket.resolve(External(), IPv4Address(10, 0, 0, 98)), ARPTimeout);
}

// Once the stack's scheduler has stopped, the External forms refuse at once.
TEST(ExternalForms, StoppedStackRefuses) {
  StackTestBed bed;
  UDPSocket socket(External(), bed.mStack);
  // The bed's destructor returns early once the scheduler reports stopped, so this test leaves its
  // layers in place.
  bed.mStack.getScheduler().stopScheduler();
  EXPECT_THROW(socket.resolve(External(), kPeerIP), Scheduler::Stopped);
  EXPECT_THROW(OpenIPv4Session(External(), *bed.mIPv4, IPv4SessionConfig::Make(IPProtNum::UDP, kLocalIP, kPeerIP, 0)),
               Scheduler::Stopped);
  // Even constructing a socket with the External form is refused.
  EXPECT_THROW(UDPSocket(External(), bed.mStack), Scheduler::Stopped);
  EXPECT_THROW(OpenUDPv4SessionWithMAC(External(), *bed.mUDP, 1, 2, kPeerIP, kPeerMAC), Scheduler::Stopped);
}

// An upper protocol that throws: the error is logged and its session closed.
TEST(ExternalForms, ThrowingUpperProtocolClosesItsSession) {
  Testing::LogCapture log(Logging::ERROR);
  StackTestBed bed;
  struct Throwing : Protocol {
    Throwing(ProtocolStack& s, Protocol& lower)
        : Protocol(s, [](Internal, Session&, const ReceivedData&) { throw std::runtime_error("upset"); }), mLower(lower) {}
    Protocol& getLLP() override { return mLower; }
    const Protocol& getLLP() const override { return mLower; }
    Protocol& mLower;
  };
  auto upper = std::make_shared<Throwing>(bed.mStack, *bed.mUDP);
  bed.run([&](Internal in) {
    bed.mUDP->registerProtocol(in, 68, *upper);
    bed.add<UDPProtocol>(upper, 68);
    // Port 67 to 68 reaches the throwing layer; its UDP session is already closed when this same
    // dispatch reads the count.
    bed.receiveIPv4(in, Datagram(kPeerIP, kLocalIP, 17, UDP(67, 68, Pattern(5))));
    EXPECT_EQ(bed.mUDP->getSessionCount(in), 0u);
  });
  EXPECT_TRUE(log.contains("Calverin::Stack::UDPSession::pop throws an exception: upset. This session is bad. "
                           "Closing the session."));
}
