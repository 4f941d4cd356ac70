/*
 * Gives a read-only view of a DHCPv4 session: the lease in force, the transaction ID and the
 * client's counters. Each getter reaches the client through the parent session controller and
 * reads it on the stack thread with RunOnStack, returning copies to the caller. The lease getters
 * share Impl::leaseField, which throws InProgressError while no lease exists. getDHCPOptions turns
 * each option into hex text keyed by its code, and getCurrentStats pairs a clock reading with a
 * counter snapshot.
 */
#include <Calverin/Controllers/DHCPv4SessionInfoController.h>

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/ControllerThrow.h>
#include <Calverin/Controllers/DHCPv4SessionController.h>
#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Stack/DHCPProtocol.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Time/Nanoseconds.h>

#include <chrono>

namespace Calverin {

namespace {

// The source label passed with the InProgressError thrown below.
constexpr const char* kSource = "StackControllers/DHCPv4SessionInfoController";

}  // namespace

class DHCPv4SessionInfoController::Impl {
 public:
  // The stack is taken from the session once. The DHCP client is fetched from the session on every
  // read.
  explicit Impl(DHCPv4SessionController& session) : mSession(session), mStack(session.getProtocolStack()) {}

  // One field of the lease in force, read on the stack thread.
  template <typename F>
  auto leaseField(F field) const {
    // The client pointer is taken on the caller's thread. The lambda captures it and the field
    // selector by value.
    Stack::DHCPProtocol* dhcp = &mSession.getDHCPProtocol();
    return RunOnStack(mStack, [dhcp, field](Stack::Internal in) {
      const Stack::DHCPProtocol::LeasePtr lease = dhcp->getLease(in);
      // getLease is null until an exchange has produced a lease, and any read before that throws
      // here.
      if (!lease) CALVERIN_CONTROLLER_THROW(kSource, InProgressError, std::string("DHCP not yet finished"));
      // The selector runs on the stack thread, so the copied value matches the lease as it stood
      // at that moment.
      return field(*lease);
    });
  }

  DHCPv4SessionController& mSession;
  Stack::ProtocolStack& mStack;
};

DHCPv4SessionInfoController& DHCPv4SessionInfoController::Create(DHCPv4SessionController& parent) {
  return parent.createChild<DHCPv4SessionInfoController>();
}

DHCPv4SessionInfoController::DHCPv4SessionInfoController(DHCPv4SessionController& parent)
    : Controller<DHCPv4SessionInfoController>(parent), mImpl(std::make_unique<Impl>(parent)) {}

DHCPv4SessionInfoController::~DHCPv4SessionInfoController() = default;

IPv4Address DHCPv4SessionInfoController::getSiAddr() const {
  return mImpl->leaseField([](const Stack::DHCPLease& lease) { return lease.mNextServerAddress; });
}

IPv4Address DHCPv4SessionInfoController::getGiAddr() const {
  return mImpl->leaseField([](const Stack::DHCPLease& lease) { return lease.mRelayAgentAddress; });
}

IPv4Address DHCPv4SessionInfoController::getDHCPServerAddr() const {
  return mImpl->leaseField([](const Stack::DHCPLease& lease) { return lease.mServerAddress; });
}

// The largest lease time DHCP carries, 4294967295 s, still fits in nanoseconds.
std::int64_t DHCPv4SessionInfoController::getLeaseTime() const {
  // For example, a 3600 s lease gives 3600 * 1000000000 = 3600000000000 ns.
  return mImpl->leaseField([](const Stack::DHCPLease& lease) { return lease.mLeaseTime * 1000000000; });
}

std::uint32_t DHCPv4SessionInfoController::getTransactionID() const {
  Stack::DHCPProtocol* dhcp = &mImpl->mSession.getDHCPProtocol();
  // Unlike the lease getters, this read needs no lease and so never throws InProgressError.
  return RunOnStack(mImpl->mStack, [dhcp](Stack::Internal) { return dhcp->mTransactionId; });
}

std::map<long, std::string> DHCPv4SessionInfoController::getDHCPOptions() const {
  // The options object is never changed once received, so it is read here.
  const std::shared_ptr<const Stack::DHCPOptions> options =
      mImpl->leaseField([](const Stack::DHCPLease& lease) { return lease.mOptions; });
  std::map<long, std::string> texts;
  // A lease without an options object gives an empty map.
  if (!options) return texts;
  // Keys are the option codes and values are getHexValue's text. emplace keeps the first entry for
  // any repeated key.
  for (const auto& entry : options->getOptions()) texts.emplace(entry.first, entry.second.getHexValue());
  return texts;
}

std::tuple<long, std::map<std::string, long>> DHCPv4SessionInfoController::getCurrentStats() const {
  Stack::DHCPProtocol* dhcp = &mImpl->mSession.getDHCPProtocol();
  // The timestamp and the snapshot are taken in the same stack-thread step, so the time belongs to
  // those counters.
  const auto reading = RunOnStack(mImpl->mStack, [dhcp](Stack::Internal) {
    const long now = SystemNanosNow();
    return std::make_pair(now, dhcp->getSnapshot());
  });
  const Stack::DHCPStats::Snapshot& s = reading.second;
  // The first tuple element is the reading time. The map holds the last-message timestamps and the
  // Rx/Tx counts under fixed names.
  return std::make_tuple(reading.first, std::map<std::string, long>{{"Ack.Timestamp.Last", s.mAckTime},
                                                                    {"Discover.Timestamp.Last", s.mDiscoverTime},
                                                                    {"Offer.Timestamp.Last", s.mOfferTime},
                                                                    {"Request.Timestamp.Last", s.mRequestTime},
                                                                    {"Rx", s.mReceived},
                                                                    {"Tx", s.mSent}});
}

}  // namespace Calverin
