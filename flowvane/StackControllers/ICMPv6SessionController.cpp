/*
 * Sends ICMPv6 echo requests from one port, once or in a timed loop. At construction the Impl
 * finds the port's ICMPv6 layer or registers one, on the stack thread. The echo session is opened
 * the first time a request is sent or a loop is prepared, and it is kept from then on. Settings
 * come in on the calling thread, while each loop step (executeSchedule) runs on the stack thread.
 * Loop count, counter and hop limit are atomics, and the payload is changed only by a stack step.
 * Counters are read and cleared on the stack thread, keyed by the echo identifier. Finalizing
 * stops the schedule and waits for a running step to end.
 */
#include <Calverin/Controllers/ICMPv6SessionController.h>

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Engine/FlowvanePort.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/Controllers/ICMPv6EchoLoopSchedule.h>
#include <Calverin/IPv6Address.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Stack/Duration.h>
#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/ICMPv6Protocol.h>
#include <Calverin/Stack/ICMPv6Session.h>
#include <Calverin/Stack/IPv6NextHeader.h>
#include <Calverin/Stack/IPv6Protocol.h>
#include <Calverin/Stack/IPv6Session.h>
#include <Calverin/Stack/ProtocolStack.h>

#include "EchoCounters.h"
#include "EchoLoopSchedule.h"

#include <atomic>
#include <limits>
#include <optional>
#include <stdexcept>
#include <typeindex>
#include <typeinfo>

namespace Calverin {

namespace {

// The bytes of one frame that are not echo payload: the Ethernet header with its VLAN tags,
// the IPv6 fixed header and the echo header.
constexpr int kIPv6Header = 40;
constexpr int kEchoHeader = 8;
constexpr int kEthernetHeader = 14;
// Each VLAN tag adds four bytes, and the tag count is read from the Ethernet layer below IPv6 when
// a size is checked.
constexpr int kVLANTag = 4;

// The port's ICMPv6 layer, entered under (IPv6, next header 58); made when missing (the IPv6
// layer hands echo messages to whatever the stack holds under that key).
Stack::ICMPv6Protocol& FindOrCreateICMP(Stack::Internal in, Stack::ProtocolStack& stack, Stack::IPv6Protocol& ipv6) {
  const unsigned int number = static_cast<unsigned int>(Stack::IPv6NextHeader::ICMPv6);
  // A layer already entered under this number is reused, so every controller on a port shares one
  // ICMPv6 layer. The reference dynamic_cast throws std::bad_cast if another type holds the key.
  if (Stack::Protocol* found = stack.findRegistered<Stack::IPv6Protocol>(number))
    return dynamic_cast<Stack::ICMPv6Protocol&>(*found);
  auto icmp = std::make_shared<Stack::ICMPv6Protocol>(in, ipv6);
  // The new layer is entered before it is returned, so a later lookup under the same number finds
  // it.
  stack.enter<Stack::IPv6Protocol>(icmp, number);
  return *icmp;
}

// The lower session must have exactly the IPv6Session typeid before the static_cast. A missing
// session, missing type info, any other type, or even a type derived from IPv6Session throws
// logic_error.
Stack::IPv6Session& IPv6Below(Stack::ICMPv6Session& session) {
  Stack::Session* lower = session.getLowerLayerSession();
  if (!lower || !lower->getTypeInfo() || *lower->getTypeInfo() != typeid(Stack::IPv6Session))
    throw std::logic_error("ICMPv6 session without its IPv6 session");
  return static_cast<Stack::IPv6Session&>(*lower);
}

}  // namespace

class ICMPv6SessionController::Impl {
 public:
  // Both lookups block until the stack thread has run them, and the second one may create the
  // ICMPv6 layer. The const_casts let the layers be kept as mutable pointers.
  Impl(FlowvanePortController& port, int identifier)
      : mPort(port.getFlowvanePort()),
        mProtocolStack(mPort.getProtocolStack()),
        mIdentifier(static_cast<std::uint16_t>(identifier)) {
    mIPv6Protocol = RunOnStack(mProtocolStack, [this](Stack::Internal in) {
      return const_cast<Stack::IPv6Protocol*>(&mProtocolStack.getProtocol<Stack::IPv6Protocol>(in));
    });
    mICMPProtocol = RunOnStack(mProtocolStack, [this](Stack::Internal in) {
      auto& ipv6 = const_cast<Stack::IPv6Protocol&>(mProtocolStack.getProtocol<Stack::IPv6Protocol>(in));
      return &FindOrCreateICMP(in, mProtocolStack, ipv6);
    });
  }

  // The load is atomic because the calling thread stores the session while stack-thread loop steps
  // read it. It returns null until obtainICMPSession has opened one.
  std::shared_ptr<Stack::ICMPv6Session> session() const { return std::atomic_load(&mSession); }

  // Runs f(Internal, session) on the session's stack thread and waits.
  template <typename F>
  void onSession(const std::shared_ptr<Stack::ICMPv6Session>& s, F f) {
    // The session pointer is captured by value, so the session stays alive through the step, and
    // get() blocks the caller until the step ends.
    s->dispatch([s, f](Stack::Internal in) { f(in, *s); }).get();
  }

  void applyHopLimit(Stack::Internal in, Stack::ICMPv6Session& s) const {
    // The stored int is narrowed to 8 bits, so a limit of 300 goes out as 44.
    IPv6Below(s).setHopLimit(in, static_cast<std::uint8_t>(mHopLimit.load()));
  }

  // Throws IncompleteConfig naming DestinationIP until setDestination has stored an address.
  const IPv6Address& getRemoteIP() const {
    if (!mDestination) CALVERIN_COMMUNICATION_THROW(Communication::IncompleteConfig, "DestinationIP");
    return *mDestination;
  }

  // Returns the open session if there is one. Otherwise it opens a session with the identifier,
  // destination and traffic class as they stand now, publishes it, and applies the hop limit on
  // the stack thread. Later changes to the destination or traffic class never reach an open
  // session, while setHopLimit does.
  std::shared_ptr<Stack::ICMPv6Session> obtainICMPSession(Stack::External) {
    if (auto open = session()) return open;
    const auto trafficClass = static_cast<std::uint8_t>(mTrafficClass);
    const IPv6Address destination = getRemoteIP();
    Stack::ICMPv6Session& opened =
        Stack::OpenICMPv6Session(Stack::External(), mProtocolStack, mIdentifier, destination, trafficClass);
    // shared_from_this gives a shared owner, so the session can be held across threads.
    auto shared = std::static_pointer_cast<Stack::ICMPv6Session>(opened.shared_from_this());
    std::atomic_store(&mSession, shared);
    onSession(shared, [this](Stack::Internal in, Stack::ICMPv6Session& s) { applyHopLimit(in, s); });
    return shared;
  }

  // The largest payload of one echo request in one frame of the port's MDL.
  int maxDataSize(Stack::Internal) const {
    // With no Ethernet layer found, no VLAN bytes are counted. For example, an MDL of 1518 with no
    // tags leaves 1518 - 14 - 40 - 8 = 1456 bytes, and one tag leaves 1452.
    const Stack::EthernetProtocol* ethernet = Stack::FindEthernetBelow(*mIPv6Protocol);
    const int link = kEthernetHeader + (ethernet ? kVLANTag * ethernet->getVLANCount() : 0);
    return mProtocolStack.mMDL - link - kIPv6Header - kEchoHeader;
  }

  // Each step sends one request and reschedules itself. Once the counter reaches the count, the
  // step sends nothing, does not reschedule, and resets the counter so a later start sends the
  // full count again. With a count of 3, steps one to three send and step four stops.
  void runSchedule(Stack::Internal in, ICMPv6EchoLoopSchedule& schedule) {
    const auto open = session();
    if (!open) {
      FV_LOG(ERROR) << "ICMPv6SessionController::runSchedule: there's no session.";
      return;
    }
    if (mEchoLoopCounter.load() < mEchoLoopCount.load()) {
      ++mEchoLoopCounter;
      // The payload is read here on the stack thread, which is why setDataSize resizes it there.
      open->sendRequest(in, mPayload);
      schedule.reschedule(in);
    } else {
      mEchoLoopCounter.store(0);
    }
  }

  void stopEchoLoop() { mEchoSchedule.stop("ICMPv6SessionController::stopEchoLoop: schedule is expired"); }

  FlowvanePort& mPort;
  Stack::ProtocolStack& mProtocolStack;
  // Both pointers are set in the constructor, and the layers belong to the protocol stack, not to
  // Impl.
  Stack::IPv6Protocol* mIPv6Protocol = nullptr;
  Stack::ICMPv6Protocol* mICMPProtocol = nullptr;
  // The constructor's int is narrowed to 16 bits, so 70000 becomes 4464. The identifier also keys
  // the echo counters.
  std::uint16_t mIdentifier;
  // Set once, on the RPC thread; loop steps read it on the stack thread.
  std::shared_ptr<Stack::ICMPv6Session> mSession;
  // Empty until setDestination, and read only when a session is opened.
  std::optional<IPv6Address> mDestination;
  // Changed only on the stack thread (by a step the RPC thread waits for), where loop steps read it.
  std::string mPayload = "Flowvane";
  // Requests sent by the current loop run; it goes back to zero when the run ends.
  std::atomic<std::int64_t> mEchoLoopCounter{0};
  // With no count set, the int64 maximum lets the loop keep sending until it is stopped.
  std::atomic<std::int64_t> mEchoLoopCount{std::numeric_limits<std::int64_t>::max()};
  // Kept as an int and narrowed only when it is applied to the session.
  std::atomic<std::int32_t> mHopLimit{128};
  // Not atomic, because it is read only when a session is opened.
  std::int32_t mTrafficClass = 0;
  EchoLoopSchedule<ICMPv6EchoLoopSchedule> mEchoSchedule;
};

// Construction blocks twice on the port's stack thread and may register the port's ICMPv6 layer.
ICMPv6SessionController::ICMPv6SessionController(FlowvanePortController& port, int identifier)
    : Controller<ICMPv6SessionController>(port), mImpl(std::make_unique<Impl>(port, identifier)) {}

ICMPv6SessionController::~ICMPv6SessionController() = default;

// An empty string is refused before parsing. Any other text replaces the stored destination, but a
// session that is already open keeps its old one.
void ICMPv6SessionController::setDestination(const std::string& text) {
  if (text.empty()) CALVERIN_COMMUNICATION_THROW(Communication::BadIPAddress, text);
  mImpl->mDestination = IPv6Address::FromString(text);
}

// The check and the resize are one stack step, so the limit uses the current VLAN count and no
// loop step sees a half-changed payload. A size that is too large throws InvalidConfig and leaves
// the payload unchanged. Growing the payload pads it with zero bytes, so size 12 gives the eight
// default characters plus four NULs.
void ICMPv6SessionController::setDataSize(int size) {
  Impl& impl = *mImpl;
  const bool fits = RunOnStack(impl.mProtocolStack, [&impl, size](Stack::Internal in) {
    if (size > impl.maxDataSize(in)) return false;
    // A negative size fails here with the payload's length error.
    impl.mPayload.resize(static_cast<std::size_t>(size));
    return true;
  });
  if (!fits) CALVERIN_COMMUNICATION_THROW(Communication::InvalidConfig, size);
}

// The value is stored first, so a session opened later picks it up. An open session is updated on
// its stack thread before this returns.
void ICMPv6SessionController::setHopLimit(int limit) {
  mImpl->mHopLimit.store(limit);
  if (auto open = mImpl->session())
    mImpl->onSession(open, [this](Stack::Internal in, Stack::ICMPv6Session& s) { mImpl->applyHopLimit(in, s); });
}

// Affects only a session opened after this call.
void ICMPv6SessionController::setTrafficClass(int trafficClass) { mImpl->mTrafficClass = trafficClass; }

// Takes effect at the next loop step. A count at or below the current counter ends the run at that
// step, and a count of 0 sends nothing.
void ICMPv6SessionController::setEchoLoopCount(std::int64_t count) { mImpl->mEchoLoopCount.store(count); }

void ICMPv6SessionController::setEchoLoopInterval(std::chrono::nanoseconds interval) {
  // The interval is passed to the schedule as a count of nanoseconds.
  mImpl->mEchoSchedule.obtain(*this).setInitialTimeToWait(interval.count());
}

// Sends one request from the calling thread, opening the session if needed, and leaves the loop
// counter alone.
void ICMPv6SessionController::send() {
  const auto open = mImpl->obtainICMPSession(Stack::External());
  open->sendRequest(Stack::External(), mImpl->mPayload);
}

void ICMPv6SessionController::startEchoLoop(std::chrono::steady_clock::time_point start) {
  // Opening the session first means a missing destination throws before any schedule starts.
  mImpl->obtainICMPSession(Stack::External());
  mImpl->mEchoSchedule.obtain(*this).startSchedule(start);
}

void ICMPv6SessionController::stopEchoLoop() { mImpl->stopEchoLoop(); }

// The identifier's counters in the ICMPv6 layer and the session's own stats are cleared in one
// stack step.
void ICMPv6SessionController::clearStats() {
  Impl& impl = *mImpl;
  RunOnStack(impl.mProtocolStack, [&impl](Stack::Internal in) {
    ClearEchoCounters(in, *impl.mICMPProtocol, impl.mIdentifier);
    if (auto open = impl.session()) open->resetStats();
  });
}

// Counters live in the ICMPv6 layer under the identifier, so they can be read before any session
// is opened.
Communication::ICMPv6::ICMPv6Result ICMPv6SessionController::getCumulativeSnapshot() {
  Impl& impl = *mImpl;
  // Stamped on the stack thread, with the read.
  return RunOnStack(impl.mProtocolStack, [&impl](Stack::Internal in) {
    const Communication::EchoSnapshot counters = ReadEchoCounters(in, *impl.mICMPProtocol, impl.mIdentifier);
    std::chrono::nanoseconds now;
    Stack::GetSystemTime(now);
    // The nanosecond time is narrowed to long.
    return Communication::ICMPv6::ICMPv6Result{static_cast<long>(now.count()), counters};
  });
}

// Runs on the external side before the schedule starts, so the session exists before the first
// loop step.
void ICMPv6SessionController::prepareSchedule(Stack::External, ICMPv6EchoLoopSchedule&) {
  mImpl->obtainICMPSession(Stack::External());
}

void ICMPv6SessionController::executeSchedule(Stack::Internal in, ICMPv6EchoLoopSchedule& schedule) {
  mImpl->runSchedule(in, schedule);
}

// Errors are logged rather than thrown, so finalizing goes on past them.
void ICMPv6SessionController::do_finalize() {
  try {
    mImpl->stopEchoLoop();
    // A loop step under way ends before the controller goes.
    if (!mImpl->mProtocolStack.getScheduler().stopped()) RunOnStack(mImpl->mProtocolStack, [](Stack::Internal) {});
  } catch (const std::exception& e) {
    FV_LOG(ERROR) << "ICMPv6SessionController::destroy: " << e.what();
  }
}

}  // namespace Calverin
