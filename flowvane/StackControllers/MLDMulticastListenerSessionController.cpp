/*
 * Controls one MLD listener session for a single group on the MLD controller's port. Calls from
 * the RPC side open the stack session once through MembershipSessionHolder and check the session's
 * version. They keep each state change that results in mPendingChange. Schedule runs on the stack
 * thread call the session directly under mRunMutex. Finalisation closes the session, leaving the
 * group first. StartListening and StopListening are allowed only on an MLDv1 session, and
 * IPv6MulticastListen only on an MLDv2 one.
 */
#include <Calverin/Controllers/MLDMulticastListenerSessionController.h>

#include "MembershipSessionHolder.h"

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/MLDController.h>
#include <Calverin/Controllers/MLDv1StartSchedule.h>
#include <Calverin/Controllers/MLDv1StopSchedule.h>
#include <Calverin/Controllers/MLDv2IPMulticastListenSchedule.h>
#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Stack/MLDMulticastListenerSession.h>
#include <Calverin/Stack/MLDProtocol.h>
#include <Calverin/Stack/ProtocolStack.h>

#include <mutex>
#include <stdexcept>

namespace Calverin {

namespace {

// The bytes 1 and 2 are cast straight to the stack enum. A client value of 3, for example, throws
// UnsupportedConfig naming "MLD Version".
Stack::MLDVersion ConvertMLDVersion(Communication::MLD::Version version) {
  return ConvertMembershipByte<Stack::MLDVersion>(version, 1, 2, "MLD Version");
}

// Only the bytes 0 and 1 are accepted.
Stack::MLDv2FilterMode ConvertMLDFilterMode(Communication::MLD::FilterMode mode) {
  return ConvertMembershipByte<Stack::MLDv2FilterMode>(mode, 0, 1, "MLDv2 filter mode");
}

}  // namespace

class MLDMulticastListenerSessionController::Impl
    : public MembershipSessionHolder<Stack::MLDMulticastListenerSession> {
 public:
  Impl(Stack::MLDProtocol& protocol, const IPv6Address& group) : mProtocol(protocol), mGroupAddress(group) {}

  void initializeMulticastListenerSession(Stack::MLDVersion version) {
    // A second Initialize fails inside open with ConfigAttemptedDuringRun, and no stack session is
    // made.
    open("Initialize MLD Multicast Listener Session", [this, version]() -> Stack::MLDMulticastListenerSession& {
      return Stack::OpenMLDMulticastListenerSession(Stack::External(), mProtocol, version, mGroupAddress, false);
    });
  }

  // An unopened session and a version mismatch both throw NotAllowed naming the call, for example
  // StartListening on an MLDv2 session.
  SessionPtr checkVersion(Stack::MLDVersion version, const char* name) const {
    auto open = session();
    if (!open || open->getVersion() != version) CALVERIN_COMMUNICATION_THROW(Communication::NotAllowed, name);
    return open;
  }

  // No run starts listening again between the departure and the close. An MLDv2 departure
  // first ends a change still repeated: under its repetitions the leave would be ignored and
  // routers would go on forwarding.
  void closeMulticastListenerSession(const Stack::ProtocolStack& stack) noexcept {
    close(stack, "MulticastListener", [](Stack::Internal in, Stack::MLDMulticastListenerSession& open) {
      if (open.getVersion() == Stack::MLDVersion::MLDv2) {
        open.cancelStateChange(in);
        // An Include filter with no sources is the MLDv2 way of leaving the group.
        open.IPv6MulticastListen(in, Stack::MLDv2FilterMode::Include, {});
      } else {
        open.StopListening(in);
      }
    });
  }

  Stack::MLDProtocol& mProtocol;
  const IPv6Address mGroupAddress;
};

MLDMulticastListenerSessionController& MLDMulticastListenerSessionController::Create(MLDController& parent,
                                                                                     const IPv6Address& group) {
  auto controller = std::make_shared<MLDMulticastListenerSessionController>(parent, group);
  MLDMulticastListenerSessionController& made = *controller;
  parent.addChild(std::move(controller));
  return made;
}

MLDMulticastListenerSessionController::MLDMulticastListenerSessionController(MLDController& parent,
                                                                             const IPv6Address& group)
    : Controller<MLDMulticastListenerSessionController>(parent),
      mImpl(std::make_unique<Impl>(parent.getMLDProtocol(), group)) {}

MLDMulticastListenerSessionController::~MLDMulticastListenerSessionController() = default;

void MLDMulticastListenerSessionController::Initialize(Communication::MLD::Version version) {
  mImpl->initializeMulticastListenerSession(ConvertMLDVersion(version));
}

void MLDMulticastListenerSessionController::StartListening() {
  const auto open = mImpl->checkVersion(Stack::MLDVersion::MLDv1, "StartListening");
  // The returned change is kept, so that a later call can wait for it and the close can drop it.
  mImpl->mPendingChange.replace(open->StartListening(Stack::External()));
}

void MLDMulticastListenerSessionController::StopListening() {
  const auto open = mImpl->checkVersion(Stack::MLDVersion::MLDv1, "StopListening");
  mImpl->mPendingChange.replace(open->StopListening(Stack::External()));
}

void MLDMulticastListenerSessionController::IPv6MulticastListen(Communication::MLD::FilterMode mode,
                                                                const std::vector<IPv6Address>& sources) {
  const auto open = mImpl->checkVersion(Stack::MLDVersion::MLDv2, "IPv6MulticastListen");
  // Waits for the previous change before starting another. The schedule path does not wait and can
  // meet MLDv2PendingStateChange instead.
  mImpl->mPendingChange.wait();
  const Stack::MLDv2FilterMode stackMode = ConvertMLDFilterMode(mode);
  const Stack::MLDv2SourceList set(sources.begin(), sources.end());
  mImpl->mPendingChange.replace(open->IPv6MulticastListen(Stack::External(), stackMode, set));
}

Stack::MLDMulticastListenerSession& MLDMulticastListenerSessionController::getMulticastListenerSession() const {
  // Throws SessionUnavailable before Initialize and after the close.
  return *mImpl->require();
}

std::weak_ptr<Stack::MLDMulticastListenerSession> MLDMulticastListenerSessionController::FindMulticastListenerSession(
    MLDController& mld, const IPv6Address& group) {
  // Both the zero group and an unknown group give SessionUnavailable. The weak pointer does not
  // extend the session's life.
  return Impl::find(mld.getMLDProtocol(), group);
}

void MLDMulticastListenerSessionController::checkSourceList(const std::vector<IPv6Address>& sources) const {
  const Stack::MLDv2SourceList set(sources.begin(), sources.end());
  Stack::MLDProtocol& protocol = mImpl->mProtocol;
  // The protocol judges, on the stack thread, whether the source count fits in one report.
  const bool fits = RunOnStack(protocol.mStack, [&protocol, count = set.size()](Stack::Internal in) {
    return protocol.fitsOneReport(in, 1, count);
  });
  // The error carries the source count that was refused.
  if (!fits) CALVERIN_COMMUNICATION_THROW(Communication::InvalidConfig, set.size());
}

void MLDMulticastListenerSessionController::executeSchedule(Stack::Internal in, MLDv1StartSchedule&) {
  // The lock is held for the whole run, so that the close can wait for a run already under way.
  const std::lock_guard<std::mutex> running(mImpl->mRunMutex);
  // The close unpublishes the session before leaving, so a run that starts after that throws here
  // instead of joining the group again.
  mImpl->require()->StartListening(in);
}

void MLDMulticastListenerSessionController::executeSchedule(Stack::Internal in, MLDv1StopSchedule&) {
  const std::lock_guard<std::mutex> running(mImpl->mRunMutex);
  mImpl->require()->StopListening(in);
}

void MLDMulticastListenerSessionController::executeSchedule(Stack::Internal in,
                                                            MLDv2IPMulticastListenSchedule& schedule) {
  const std::lock_guard<std::mutex> running(mImpl->mRunMutex);
  const auto open = mImpl->require();
  const auto [mode, sources] = schedule.getSettings();
  const Stack::MLDv2SourceList set(sources.begin(), sources.end());
  try {
    open->IPv6MulticastListen(in, ConvertMLDFilterMode(mode), set);
  } catch (const Stack::MLDv2PendingStateChange& e) {
    // Turned into a standard exception that carries the stack's text.
    throw std::runtime_error(e.getArgString());  // logged with its text by the schedule
  }
}

// Never throws, and returns only after any schedule run under way has ended.
void MLDMulticastListenerSessionController::do_finalize() { mImpl->closeMulticastListenerSession(getProtocolStack()); }

}  // namespace Calverin
