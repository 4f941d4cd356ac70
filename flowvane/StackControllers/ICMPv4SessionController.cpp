/*
 * Sends ICMPv4 echo requests with a fixed identifier to one destination on a port's stack, either
 * singly or in a scheduled loop. Construction finds or creates the ICMPv4 layer. The session opens
 * on the first send, loop start or schedule preparation, and from then on keeps its destination
 * and type of service. Data size and TTL are stored in Impl and pushed to an open session on its
 * stack thread. The loop schedule calls prepareSchedule, which resets the step count and opens the
 * session, then calls executeSchedule for each step until the count is reached; statistics are
 * read and cleared per identifier.
 */
#include <Calverin/Controllers/ICMPv4SessionController.h>

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/Controllers/ICMPv4EchoRequestSchedule.h>
#include <Calverin/IPv4Address.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Stack/Duration.h>
#include <Calverin/Stack/ICMPv4Protocol.h>
#include <Calverin/Stack/ICMPv4Session.h>
#include <Calverin/Stack/IPProtNum.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/IPv4Session.h>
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

using Communication::ConfigAttemptedDuringRun;
using Communication::IncompleteConfig;
using Communication::InvalidConfig;

// An echo request's payload fits into one IPv4 datagram (65535 bytes less 20 of header and
// 8 of echo header); the IPv4 session fragments it to the port's frames.
constexpr int kMaxDataSize = 65507;

// The cast to unsigned makes negatives huge, so only 0 through 0xFFFE pass; -1 and 65535 are both
// refused.
std::uint16_t GetIdentifier(int identifier) {
  if (static_cast<std::uint32_t>(identifier) > 0xFFFE) CALVERIN_COMMUNICATION_THROW(InvalidConfig, identifier);
  return static_cast<std::uint16_t>(identifier);
}

// The port's ICMPv4 layer, entered under (IPv4, protocol 1); made and registered when missing.
Stack::ICMPv4Protocol& FindOrCreateICMP(Stack::Internal in, Stack::ProtocolStack& stack, Stack::IPv4Protocol& ipv4) {
  // Reuses a layer already registered under this protocol number. Otherwise it creates one,
  // registers it with IPv4 and enters it into the stack, so the next lookup finds it.
  const auto number = static_cast<unsigned int>(Stack::IPProtNum::ICMP);
  if (Stack::Protocol* found = stack.findRegistered<Stack::IPv4Protocol>(number))
    return dynamic_cast<Stack::ICMPv4Protocol&>(*found);
  auto icmp = std::make_shared<Stack::ICMPv4Protocol>(in, ipv4);
  ipv4.registerProtocol(in, Stack::IPProtNum::ICMP, *icmp);
  stack.enter<Stack::IPv4Protocol>(icmp, number);
  return *icmp;
}

// Compares the exact dynamic type of the lower session before the static cast, so even a subclass
// of IPv4Session is refused.
Stack::IPv4Session& IPv4Below(Stack::ICMPv4Session& session) {
  Stack::Session* lower = session.getLowerLayerSession();
  if (!lower || !lower->getTypeInfo() || *lower->getTypeInfo() != typeid(Stack::IPv4Session))
    throw std::logic_error("ICMPv4 session without its IPv4 session");
  return static_cast<Stack::IPv4Session&>(*lower);
}

}  // namespace

class ICMPv4SessionController::Impl {
 public:
  // Both layer lookups run on the stack thread before the identifier is checked.
  Impl(FlowvanePortController& port, int identifier) : mProtocolStack(port.getProtocolStack()) {
    mIPv4Protocol = RunOnStack(mProtocolStack, [this](Stack::Internal in) {
      return const_cast<Stack::IPv4Protocol*>(&mProtocolStack.getProtocol<Stack::IPv4Protocol>(in));
    });
    mICMPProtocol = RunOnStack(mProtocolStack, [this](Stack::Internal in) {
      auto& ipv4 = const_cast<Stack::IPv4Protocol&>(mProtocolStack.getProtocol<Stack::IPv4Protocol>(in));
      return &FindOrCreateICMP(in, mProtocolStack, ipv4);
    });
    mIdentifier = GetIdentifier(identifier);
  }

  // Uses an atomic load because the RPC thread stores the pointer while loop steps read it on the
  // stack thread.
  std::shared_ptr<Stack::ICMPv4Session> session() const { return std::atomic_load(&mSession); }

  // Runs f(Internal, session) on the session's stack thread and waits.
  template <typename F>
  void onSession(const std::shared_ptr<Stack::ICMPv4Session>& s, F f) {
    s->dispatch([s, f](Stack::Internal in) { f(in, *s); }).get();
  }

  void applyTTL(Stack::Internal in, Stack::ICMPv4Session& s) const {
    // The TTL is kept as a 32-bit int and cut to 8 bits here, so 300 becomes 44.
    IPv4Below(s).setTimeToLive(in, static_cast<std::uint8_t>(mTTL.load()));
  }
  // A negative size fails here with the payload's length error.
  void applyDataSize(Stack::Internal, Stack::ICMPv4Session& s) const {
    s.mPayload.resize(static_cast<std::size_t>(mDataSize));
  }

  // Returns the open session if there is one. Otherwise it needs a destination, opens a session
  // with the current identifier and type of service, publishes it, and applies TTL and data size
  // before returning.
  std::shared_ptr<Stack::ICMPv4Session> obtainICMPSession(Stack::External) {
    if (auto open = session()) return open;
    if (!mDestination) throw IncompleteConfig("DestinationIP");
    auto opened = Stack::OpenICMPv4Session(Stack::External(), *mICMPProtocol, mIdentifier, *mDestination,
                                           mTypeOfService);
    std::atomic_store(&mSession, opened);
    onSession(opened, [this](Stack::Internal in, Stack::ICMPv4Session& s) {
      applyTTL(in, s);
      applyDataSize(in, s);
    });
    return opened;
  }

  // One loop step. While fewer than mEchoLoopCount requests have gone out, it sends one and
  // reschedules; the step after the last send resets the counter and doesn't reschedule, which
  // ends the loop. With a count of 3, steps one to three send and step four stops. Without a
  // session, the step logs and ends the loop.
  void runSchedule(Stack::Internal in, ICMPv4EchoRequestSchedule& schedule) {
    const auto open = session();
    if (!open) {
      FV_LOG(ERROR) << "ICMPv4SessionController::runSchedule: there's no session.";
      return;
    }
    if (mEchoLoopCounter.load() < mEchoLoopCount.load()) {
      ++mEchoLoopCounter;
      open->sendRequest(in);
      schedule.reschedule(in);
    } else {
      mEchoLoopCounter.store(0);
    }
  }

  void stopEchoLoop() { mEchoSchedule.stop("ICMPv4SessionController::stopEchoLoop: schedule is expired"); }

  Stack::ProtocolStack& mProtocolStack;
  Stack::IPv4Protocol* mIPv4Protocol = nullptr;
  Stack::ICMPv4Protocol* mICMPProtocol = nullptr;
  // Set once, on the RPC thread; loop steps read it on the stack thread.
  std::shared_ptr<Stack::ICMPv4Session> mSession;
  std::uint16_t mIdentifier = 0;
  std::optional<IPv4Address> mDestination;
  std::atomic<std::int32_t> mTTL{255};
  // Used only when the session opens; setTypeOfService is refused afterwards.
  std::uint8_t mTypeOfService = 0;
  // Read on the stack thread only by steps the RPC thread waits for.
  std::int64_t mDataSize = 56;
  EchoLoopSchedule<ICMPv4EchoRequestSchedule> mEchoSchedule;
  std::atomic<std::uint64_t> mEchoLoopCounter{0};
  // Defaults to the largest int64, so a loop runs until it is stopped unless a count is set.
  std::atomic<std::uint64_t> mEchoLoopCount{static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())};
};

ICMPv4SessionController::ICMPv4SessionController(FlowvanePortController& port, int identifier)
    : Controller<ICMPv4SessionController>(port), mImpl(std::make_unique<Impl>(port, identifier)) {}

ICMPv4SessionController::~ICMPv4SessionController() = default;

void ICMPv4SessionController::setDestination(const std::string& text) {
  mImpl->mDestination = IPv4Address::FromString(text);
}

// Sizes above 65507 are refused; the new size is also applied at once to an open session.
void ICMPv4SessionController::setDataSize(int size) {
  if (size > kMaxDataSize) CALVERIN_COMMUNICATION_THROW(InvalidConfig, size);
  mImpl->mDataSize = size;
  if (auto open = mImpl->session())
    mImpl->onSession(open, [this](Stack::Internal in, Stack::ICMPv4Session& s) { mImpl->applyDataSize(in, s); });
}

// No range check is done here; applyTTL keeps the low 8 bits.
void ICMPv4SessionController::setTTL(int ttl) {
  mImpl->mTTL.store(ttl);
  if (auto open = mImpl->session())
    mImpl->onSession(open, [this](Stack::Internal in, Stack::ICMPv4Session& s) { mImpl->applyTTL(in, s); });
}

void ICMPv4SessionController::setTypeOfService(int tos) {
  if (mImpl->session()) CALVERIN_COMMUNICATION_THROW0(ConfigAttemptedDuringRun);
  mImpl->mTypeOfService = static_cast<std::uint8_t>(tos);
}

void ICMPv4SessionController::setEchoLoopCount(std::uint64_t count) { mImpl->mEchoLoopCount.store(count); }

void ICMPv4SessionController::setEchoLoopInterval(std::chrono::nanoseconds interval) {
  mImpl->mEchoSchedule.obtain(*this).setInitialTimeToWait(interval.count());
}

// Opens the session if needed and applies the current data size again before the single request
// goes out.
void ICMPv4SessionController::send() {
  const auto open = mImpl->obtainICMPSession(Stack::External());
  mImpl->onSession(open, [this](Stack::Internal in, Stack::ICMPv4Session& s) {
    mImpl->applyDataSize(in, s);
    s.sendRequest(in);
  });
}

void ICMPv4SessionController::startEchoLoop(std::chrono::steady_clock::time_point start) {
  mImpl->obtainICMPSession(Stack::External());
  mImpl->mEchoSchedule.obtain(*this).startSchedule(start);
}

void ICMPv4SessionController::stopEchoLoop() { mImpl->stopEchoLoop(); }

void ICMPv4SessionController::clearStats() {
  Impl& impl = *mImpl;
  RunOnStack(impl.mProtocolStack, [&impl](Stack::Internal in) {
    ClearEchoCounters(in, *impl.mICMPProtocol, impl.mIdentifier);
    if (auto open = impl.session()) open->resetStats();
  });
}

// The counters come from the ICMPv4 layer under this identifier.
Communication::ICMPv4::ICMPv4Result ICMPv4SessionController::getCumulativeSnapshot() {
  Impl& impl = *mImpl;
  const Communication::EchoSnapshot counters = RunOnStack(impl.mProtocolStack, [&impl](Stack::Internal in) {
    return ReadEchoCounters(in, *impl.mICMPProtocol, impl.mIdentifier);
  });
  // Stamped after the read, on the calling thread.
  std::chrono::nanoseconds now;
  Stack::GetSystemTime(now);
  return {static_cast<long>(now.count()), counters};
}

// Called before the loop runs. It requires a destination, restarts the step count from zero and
// makes sure the session is open.
void ICMPv4SessionController::prepareSchedule(Stack::External, ICMPv4EchoRequestSchedule&) {
  if (!mImpl->mDestination) throw IncompleteConfig("DestinationIP");
  mImpl->mEchoLoopCounter.store(0);
  mImpl->obtainICMPSession(Stack::External());
}

void ICMPv4SessionController::executeSchedule(Stack::Internal in, ICMPv4EchoRequestSchedule& schedule) {
  mImpl->runSchedule(in, schedule);
}

// Stops the loop first, then closes an open session and waits for the close to complete.
void ICMPv4SessionController::do_finalize() {
  mImpl->stopEchoLoop();
  if (const auto open = mImpl->session()) {
    open->close(Stack::External()).get();
  } else if (!mImpl->mProtocolStack.getScheduler().stopped()) {
    // A loop step under way ends before the controller goes.
    RunOnStack(mImpl->mProtocolStack, [](Stack::Internal) {});
  }
}

}  // namespace Calverin
