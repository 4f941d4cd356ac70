#include <Calverin/MLDMulticastListenerSessionController.h>

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/MLDController.h>
#include <Calverin/MLDv1StartSchedule.h>
#include <Calverin/MLDv1StopSchedule.h>
#include <Calverin/MLDv2IPMulticastListenSchedule.h>
#include <Calverin/PendingMembershipChange.h>
#include <Calverin/RunOnStack.h>
#include <Calverin/Stack/MLDMulticastListenerSession.h>
#include <Calverin/Stack/MLDProtocol.h>
#include <Calverin/Stack/ProtocolStack.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace Calverin {

namespace {

Stack::MLDVersion ConvertMLDVersion(Communication::MLD::Version version) {
  const auto value = static_cast<std::uint8_t>(version);
  if (value < 1 || value > 2) CALVERIN_COMMUNICATION_THROW(Communication::UnsupportedConfig, "MLD Version");
  return static_cast<Stack::MLDVersion>(value);
}

Stack::MLDv2FilterMode ConvertMLDFilterMode(Communication::MLD::FilterMode mode) {
  const auto value = static_cast<std::uint8_t>(mode);
  if (value > 1) CALVERIN_COMMUNICATION_THROW(Communication::UnsupportedConfig, "MLDv2 filter mode");
  return static_cast<Stack::MLDv2FilterMode>(value);
}

}  // namespace

class MLDMulticastListenerSessionController::Impl {
 public:
  using SessionPtr = std::shared_ptr<Stack::MLDMulticastListenerSession>;

  Impl(Stack::MLDProtocol& protocol, const IPv6Address& group) : mProtocol(protocol), mGroupAddress(group) {}

  // Published for the schedule runs on the stack thread: they load their own reference.
  SessionPtr session() const { return std::atomic_load(&mSession); }
  void publish(SessionPtr session) { std::atomic_store(&mSession, std::move(session)); }

  SessionPtr getMulticastListenerSession() const {
    auto open = session();
    if (!open) CALVERIN_COMMUNICATION_THROW0(Communication::SessionUnavailable);
    return open;
  }

  void initializeMulticastListenerSession(Stack::MLDVersion version) {
    if (session())
      CALVERIN_COMMUNICATION_THROW(Communication::ConfigAttemptedDuringRun, "Initialize MLD Multicast Listener Session");
    Stack::MLDMulticastListenerSession& opened =
        Stack::OpenMLDMulticastListenerSession(Stack::External(), mProtocol, version, mGroupAddress, false);
    publish(std::static_pointer_cast<Stack::MLDMulticastListenerSession>(opened.shared_from_this()));
  }

  SessionPtr checkVersion(Stack::MLDVersion version, const char* name) const {
    auto open = session();
    if (!open || open->getVersion() != version) CALVERIN_COMMUNICATION_THROW(Communication::NotAllowed, name);
    return open;
  }

  // Never throws. The schedules below stopped when they were finalised, before this, so no run
  // starts listening again between the departure and the close. An MLDv2 departure first ends
  // a change still repeated: under its repetitions the leave would be ignored and routers would
  // go on forwarding. A run under way ends before this returns, since the object may go next.
  void closeMulticastListenerSession(const Stack::ProtocolStack& stack) noexcept {
    const auto open = session();
    if (open) {
      publish(nullptr);
      mPendingChange.drop();
      const Stack::MLDVersion version = open->getVersion();
      guarded(version, [&open] {
        open->dispatch([open](Stack::Internal in) {
              if (open->getVersion() == Stack::MLDVersion::MLDv2) {
                open->cancelStateChange(in);
                open->IPv6MulticastListen(in, Stack::MLDv2FilterMode::Include, {});
              } else {
                open->StopListening(in);
              }
            })
            .get();
      });
      guarded(version, [&open] { open->dispatch([open](Stack::Internal in) { open->close(in); }).get(); });
    } else if (!stack.getScheduler().stopped()) {
      try {
        RunOnStack(stack, [](Stack::Internal) {});
      } catch (...) {
      }
    }
    const std::lock_guard<std::mutex> settled(mRunMutex);
  }

  template <typename F>
  static void guarded(Stack::MLDVersion version, F step) noexcept {
    try {
      step();
    } catch (const std::exception& e) {
      FV_LOG(WARNING) << "Caught exception while closing " << version << " MulticastListener session: " << e.what();
    } catch (...) {
      FV_LOG(WARNING) << "Caught UNKNOWN exception while closing " << version << " MulticastListener session";
    }
  }

  Stack::MLDProtocol& mProtocol;
  const IPv6Address mGroupAddress;
  SessionPtr mSession;
  PendingMembershipChange mPendingChange;
  // Held by every schedule run, so that the close can wait for one under way.
  std::mutex mRunMutex;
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
  mImpl->mPendingChange.replace(open->StartListening(Stack::External()));
}

void MLDMulticastListenerSessionController::StopListening() {
  const auto open = mImpl->checkVersion(Stack::MLDVersion::MLDv1, "StopListening");
  mImpl->mPendingChange.replace(open->StopListening(Stack::External()));
}

void MLDMulticastListenerSessionController::IPv6MulticastListen(Communication::MLD::FilterMode mode,
                                                                const std::vector<IPv6Address>& sources) {
  const auto open = mImpl->checkVersion(Stack::MLDVersion::MLDv2, "IPv6MulticastListen");
  mImpl->mPendingChange.wait();
  const Stack::MLDv2FilterMode stackMode = ConvertMLDFilterMode(mode);
  const Stack::MLDv2SourceList set(sources.begin(), sources.end());
  mImpl->mPendingChange.replace(open->IPv6MulticastListen(Stack::External(), stackMode, set));
}

Stack::MLDMulticastListenerSession& MLDMulticastListenerSessionController::getMulticastListenerSession() const {
  return *mImpl->getMulticastListenerSession();
}

std::weak_ptr<Stack::MLDMulticastListenerSession> MLDMulticastListenerSessionController::FindMulticastListenerSession(
    MLDController& mld, const IPv6Address& group) {
  // The address of general queries is never a session's.
  if (group == IPv6Address()) CALVERIN_COMMUNICATION_THROW0(Communication::SessionUnavailable);
  Stack::MLDProtocol& protocol = mld.getMLDProtocol();
  const auto found =
      RunOnStack(protocol.mStack, [&protocol, group](Stack::Internal in) { return protocol.findSession(in, group); });
  if (!found) CALVERIN_COMMUNICATION_THROW0(Communication::SessionUnavailable);
  return found;
}

void MLDMulticastListenerSessionController::checkSourceList(const std::vector<IPv6Address>& sources) const {
  const Stack::MLDv2SourceList set(sources.begin(), sources.end());
  Stack::MLDProtocol& protocol = mImpl->mProtocol;
  const bool fits = RunOnStack(protocol.mStack, [&protocol, count = set.size()](Stack::Internal in) {
    return protocol.fitsOneReport(in, 1, count);
  });
  if (!fits) CALVERIN_COMMUNICATION_THROW(Communication::InvalidConfig, set.size());
}

void MLDMulticastListenerSessionController::executeSchedule(Stack::Internal in, MLDv1StartSchedule&) {
  const std::lock_guard<std::mutex> running(mImpl->mRunMutex);
  mImpl->getMulticastListenerSession()->StartListening(in);
}

void MLDMulticastListenerSessionController::executeSchedule(Stack::Internal in, MLDv1StopSchedule&) {
  const std::lock_guard<std::mutex> running(mImpl->mRunMutex);
  mImpl->getMulticastListenerSession()->StopListening(in);
}

void MLDMulticastListenerSessionController::executeSchedule(Stack::Internal in,
                                                            MLDv2IPMulticastListenSchedule& schedule) {
  const std::lock_guard<std::mutex> running(mImpl->mRunMutex);
  const auto open = mImpl->getMulticastListenerSession();
  const auto [mode, sources] = schedule.getSettings();
  const Stack::MLDv2SourceList set(sources.begin(), sources.end());
  try {
    open->IPv6MulticastListen(in, ConvertMLDFilterMode(mode), set);
  } catch (const Stack::MLDv2PendingStateChange& e) {
    throw std::runtime_error(e.getArgString());  // logged with its text by the schedule
  }
}

void MLDMulticastListenerSessionController::do_finalize() { mImpl->closeMulticastListenerSession(getProtocolStack()); }

// ---- schedules ----

MLDv1StartSchedule::MLDv1StartSchedule(MLDMulticastListenerSessionController& owner)
    : ScheduleController<MLDv1StartSchedule>(owner) {}

MLDv1StopSchedule::MLDv1StopSchedule(MLDMulticastListenerSessionController& owner)
    : ScheduleController<MLDv1StopSchedule>(owner) {}

MLDv2IPMulticastListenSchedule::MLDv2IPMulticastListenSchedule(MLDMulticastListenerSessionController& owner)
    : ScheduleController<MLDv2IPMulticastListenSchedule>(owner), mOwner(owner) {}

void MLDv2IPMulticastListenSchedule::setSourceList(std::vector<IPv6Address> sources) {
  mOwner.checkSourceList(sources);
  mSettings.setSourceList(std::move(sources));
}

}  // namespace Calverin
