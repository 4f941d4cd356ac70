/*
 * Runs a 100 MiB TCP transfer in both directions between two emulated IPv4 hosts and checks every
 * byte received. Each step that touches a stack is posted to that stack's scheduler with
 * do_dispatch and awaited with get(), so the test thread never touches protocol state directly.
 * The test adds a TCP layer to each stack, binds a server on B and opens a client session from A.
 * It then polls until both TestSocket ends have received kBytes or five minutes pass. The
 * destructor finalizes TCP on each stack before it drops the server.
 */
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/ProtocolStack.h>

#include "TCPTestBed.h"

#include <PortsFixture.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {

// Two emulated hosts on the two software interfaces joined back to back, each with TCP over IPv4.
class TwoPortsTest : public PortsFixture {
 protected:
  TwoPortsTest() : PortsFixture("tcp") {}
  // Finalizing runs on each stack's own scheduler and is awaited. A stack pointer still null
  // because the test stopped early is skipped, and the server is released only after both TCP
  // layers are finalized.
  ~TwoPortsTest() override {
    for (ProtocolStack* stack : {mStackA, mStackB})
      if (stack)
        stack->getScheduler().do_dispatch([stack](Internal in) {
          if (auto* tcp = stack->findProtocol<TCPProtocol>(in)) tcp->do_finalize(in);
        }).get();
    mServer.reset();
  }

  // The stack must already hold an IPv4 layer, since the lookup result is dereferenced unchecked.
  // The new layer is registered with IPv4 under the TCP protocol number and entered into the stack
  // under (IPv4, 6).
  static TCPProtocol& AddTCP(ProtocolStack& stack) {
    return *stack.getScheduler()
                .do_dispatch([&stack](Internal in) {
                  auto* ipv4 = stack.findProtocol<IPv4Protocol>(in);
                  auto tcp = std::make_shared<TCPProtocol>(in, *ipv4);
                  ipv4->registerProtocol(in, IPProtNum::TCP, *tcp);
                  stack.enter<IPv4Protocol>(tcp, 6);
                  return tcp.get();
                })
                .get();
  }

  ProtocolStack* mStackA = nullptr;
  ProtocolStack* mStackB = nullptr;
  std::unique_ptr<RecordingServer> mServer;
};

}  // namespace

TEST_F(TwoPortsTest, TransfersBothWaysByteExact) {
  // 100 << 20 is 104,857,600 bytes in each direction.
  constexpr std::uint64_t kBytes = 100ull << 20;
  IPv4Controller& a = makeIPv4Host("virtual0", "a", "10.0.0.1");
  IPv4Controller& b = makeIPv4Host("virtual1", "b", "10.0.0.2");
  mStackA = &a.getProtocolStack();
  mStackB = &b.getProtocolStack();
  TCPProtocol& tcpA = AddTCP(*mStackA);
  TCPProtocol& tcpB = AddTCP(*mStackB);
  TestSocket clientEnd(kBytes);
  TestSocket serverEnd(kBytes);
  std::promise<void> accepted;
  mStackB->getScheduler()
      .do_dispatch([&](Internal in) {
        mServer = std::make_unique<RecordingServer>(in, tcpB);
        TCPOptions options;
        options.mLocalPort = 5000;
        mServer->bind(in, options);
      })
      .get();
  std::promise<TCPSession*> opened;
  mStackA->getScheduler()
      .do_dispatch([&](Internal in) {
        // Session creation completes in a callback that attaches the client's data source before
        // opening. The open callback then passes the session out through the promise.
        tcpA.createSession(in, IPAddress("10.0.0.2"), 5000, TCPOptions(), [&](Internal i, std::future<TCPSession&> f) {
          TCPSession& s = f.get();
          s.setDataSource(i, &clientEnd);
          s.open(i, [&](Internal, std::future<TCPSession&> done) { opened.set_value(&done.get()); });
        });
      })
      .get();
  // Blocks the test thread until the client's open callback fires.
  TCPSession* client = opened.get_future().get();
  // The server side's application end joins once the connection exists.
  TCPSession* server = nullptr;
  // Polls up to 200 times, 10 ms apart (about two seconds), for the server's first session. The
  // data source is attached in the same dispatched call that finds it.
  for (int i = 0; i < 200 && !server; ++i) {
    server = mStackB->getScheduler()
                 .do_dispatch([&](Internal in) -> TCPSession* {
                   if (mServer->mSessions.empty()) return nullptr;
                   mServer->mSessions[0]->setDataSource(in, &serverEnd);
                   return mServer->mSessions[0].get();
                 })
                 .get();
    if (!server) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(server, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  // Reads the count on the owning stack's scheduler, the thread that fills mReceived.
  auto received = [](ProtocolStack& stack, TestSocket& end) {
    return stack.getScheduler().do_dispatch([&end](Internal) { return end.mReceived.size(); }).get();
  };
  // Both directions must finish. Only the deadline ends the wait early, and the checks below then
  // report any shortfall.
  while ((received(*mStackA, clientEnd) < kBytes || received(*mStackB, serverEnd) < kBytes) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Byte i must equal i mod 251, so byte 300 must be 49. FAIL() leaves the dispatched lambda at
  // the first mismatch.
  for (TestSocket* end : {&clientEnd, &serverEnd}) {
    ProtocolStack& stack = end == &clientEnd ? *mStackA : *mStackB;
    stack.getScheduler()
        .do_dispatch([&](Internal) {
          ASSERT_EQ(end->mReceived.size(), kBytes);
          for (std::uint64_t i = 0; i < kBytes; ++i)
            if (end->mReceived[i] != static_cast<std::uint8_t>(i % 251)) FAIL() << "byte " << i;
        })
        .get();
  }
  // Detaches both data sources on their own schedulers before the TestSockets on this stack frame
  // are destroyed.
  for (auto [stack, session] : {std::make_pair(mStackA, client), std::make_pair(mStackB, server)})
    stack->getScheduler().do_dispatch([session = session](Internal in) { session->setDataSource(in, nullptr); }).get();
}
