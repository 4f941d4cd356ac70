#pragma once

#include <Calverin/Controllers/FlowvanePortController.h>

#include <PortsFixture.h>
#include <RpcLoop.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace Calverin {
namespace Testing {

using EchoCounts = std::vector<long>;

// The four counters of the session's identifier.
template <typename S>
EchoCounts Read(S& session) {
  const auto s = session.getCumulativeSnapshot().snapshot;
  return {s.echoRequestsReceived, s.echoRepliesReceived, s.echoRequestsSent, s.echoRepliesSent};
}

template <typename S>
long Sent(S& session) {
  return Read(session)[2];
}

// Echo sessions of controller class S on the east port towards the west one; the test
// thread serves as the RPC thread while it waits, since loops rearm through it.
template <typename S>
class EchoFixture : public PortsFixture {
 protected:
  explicit EchoFixture(const std::string& tag) : PortsFixture(tag) {}

  // As the "CreateSession" bindings make it: the port holds the only reference.
  S& create(int identifier, FlowvanePortController* port = nullptr) {
    FlowvanePortController& parent = port ? *port : *mEast;
    auto session = std::make_shared<S>(parent, identifier);
    parent.addChild(session);
    return *session;
  }

  // Polls until the counters match.
  bool Await(S& session, const EchoCounts& expected) {
    return WaitFor(mServer, [&] { return Read(session) == expected; }, std::chrono::milliseconds(5000));
  }
  // For an endless loop: at least n requests sent.
  bool AwaitSent(S& session, long n) {
    return WaitFor(mServer, [&] { return Sent(session) >= n; }, std::chrono::milliseconds(5000));
  }
  void Pause(std::chrono::milliseconds duration) { RunFor(mServer, duration); }

  FlowvanePortController* mEast = nullptr;
  FlowvanePortController* mWest = nullptr;
};

}  // namespace Testing
}  // namespace Calverin
