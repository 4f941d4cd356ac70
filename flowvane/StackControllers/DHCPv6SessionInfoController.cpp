/*
 * Gives the counters of a DHCPv6 session. Impl keeps the parent session and its stack, and
 * getCurrentStats reads the session's DHCPv6 client on the stack thread through RunOnStack.
 */
#include <Calverin/Controllers/DHCPv6SessionInfoController.h>

#include <Calverin/Controllers/DHCPv6SessionController.h>
#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Stack/DHCPv6Protocol.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Time/Nanoseconds.h>

#include <chrono>
#include <utility>

namespace Calverin {

class DHCPv6SessionInfoController::Impl {
 public:
  // The stack is taken from the session once. The client is fetched from the session on each read.
  explicit Impl(DHCPv6SessionController& session) : mSession(session), mStack(session.getProtocolStack()) {}

  DHCPv6SessionController& mSession;
  Stack::ProtocolStack& mStack;
};

DHCPv6SessionInfoController& DHCPv6SessionInfoController::Create(DHCPv6SessionController& parent) {
  return parent.createChild<DHCPv6SessionInfoController>();
}

DHCPv6SessionInfoController::DHCPv6SessionInfoController(DHCPv6SessionController& parent)
    : Controller<DHCPv6SessionInfoController>(parent), mImpl(std::make_unique<Impl>(parent)) {}

DHCPv6SessionInfoController::~DHCPv6SessionInfoController() = default;

std::tuple<long, std::map<std::string, long>> DHCPv6SessionInfoController::getCurrentStats() const {
  // The client pointer is taken on the caller's thread and captured by value.
  Stack::DHCPv6Protocol* dhcp = &mImpl->mSession.getDHCPv6Protocol();
  // The time and the counters are read in one step, so they belong together.
  const auto reading = RunOnStack(mImpl->mStack, [dhcp](Stack::Internal) {
    const long now = SystemNanosNow();
    return std::make_pair(now, dhcp->getSnapshot());
  });
  const Stack::DHCPv6Stats::Snapshot& s = reading.second;
  // The first tuple element is the reading time. The map holds the last-message timestamps and the
  // Rx/Tx counts under fixed names, in the key order std::map gives them.
  return std::make_tuple(reading.first, std::map<std::string, long>{{"Advertise.Timestamp.Last", s.mAdvertiseTime},
                                                                    {"Reply.Timestamp.Last", s.mReplyTime},
                                                                    {"Request.Timestamp.Last", s.mRequestTime},
                                                                    {"Rx", s.mReceived},
                                                                    {"Solicit.Timestamp.Last", s.mSolicitTime},
                                                                    {"Tx", s.mSent}});
}

}  // namespace Calverin
