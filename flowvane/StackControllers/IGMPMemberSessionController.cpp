#include <Calverin/IGMPMemberSessionController.h>

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/IGMPController.h>
#include <Calverin/IGMPIPMulticastListenSchedule.h>
#include <Calverin/IGMPJoinSchedule.h>
#include <Calverin/IGMPLeaveSchedule.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/PendingMembershipChange.h>
#include <Calverin/RunOnStack.h>
#include <Calverin/Stack/IGMPProtocol.h>
#include <Calverin/Stack/IGMPv3MemberSession.h>
#include <Calverin/Stack/ProtocolStack.h>

#include <atomic>
#include <mutex>

namespace Calverin {

namespace {

Stack::IGMPVersion ConvertIGMPVersion(Communication::IGMP::Version version) {
  const auto value = static_cast<std::uint8_t>(version);
  if (value < 1 || value > 3) CALVERIN_COMMUNICATION_THROW(Communication::UnsupportedConfig, "IGMP Version");
  return static_cast<Stack::IGMPVersion>(value);
}

Stack::IGMPv3FilterMode ConvertIGMPFilterMode(Communication::IGMP::FilterMode mode) {
  const auto value = static_cast<std::uint8_t>(mode);
  if (value > 1) CALVERIN_COMMUNICATION_THROW(Communication::UnsupportedConfig, "IGMPv3 filter mode");
  return static_cast<Stack::IGMPv3FilterMode>(value);
}

// A source set that one report can carry: more distinct sources fail with their number.
Stack::IGMPv3SourceList MakeIGMPSourceList(const std::vector<IPv4Address>& sources) {
  Stack::IGMPv3SourceList set(sources.begin(), sources.end());
  if (set.size() > Stack::IGMPv3MaxSourcesPerReport)
    CALVERIN_COMMUNICATION_THROW(Communication::InvalidConfig, set.size());
  return set;
}

}  // namespace

class IGMPMemberSessionController::Impl {
 public:
  Impl(Stack::IGMPProtocol& protocol, const IPv4Address& group) : mProtocol(protocol), mGroupAddress(group) {}

  // Published for the schedule runs on the stack thread: they load their own reference.
  std::shared_ptr<Stack::IGMPv3MemberSession> session() const { return std::atomic_load(&mMemberSession); }
  void publish(std::shared_ptr<Stack::IGMPv3MemberSession> session) { std::atomic_store(&mMemberSession, std::move(session)); }

  std::shared_ptr<Stack::IGMPv3MemberSession> getMemberSession() const {
    auto open = session();
    if (!open) CALVERIN_COMMUNICATION_THROW0(Communication::SessionUnavailable);
    return open;
  }

  void initializeMemberSession(Stack::IGMPVersion version) {
    if (session())
      CALVERIN_COMMUNICATION_THROW(Communication::ConfigAttemptedDuringRun, "Initialize IGMP Member Session");
    Stack::IGMPv3MemberSession& opened =
        Stack::OpenIGMPMemberSession(Stack::External(), mProtocol, version, mGroupAddress, false);
    publish(std::static_pointer_cast<Stack::IGMPv3MemberSession>(opened.shared_from_this()));
  }

  std::shared_ptr<Stack::IGMPv3MemberSession> CheckIGMPv1v2MemberSession(const char* name) const {
    auto open = session();
    if (!open || open->getVersion() == Stack::IGMPVersion::IGMPv3)
      CALVERIN_COMMUNICATION_THROW(Communication::NotAllowed, name);
    return open;
  }

  // Never throws. The schedules below stopped when they were finalised, before this, so no
  // run rejoins between the announcement and the close; the announcement ends a change still
  // repeated, without waiting for it, and the close runs even when the announcement failed.
  // A run under way ends before this returns, since the controller may go right after.
  void closeMemberSession(const Stack::ProtocolStack& stack) noexcept {
    const auto open = session();
    if (open) {
      publish(nullptr);
      mPendingChange.drop();
      const Stack::IGMPVersion version = open->getVersion();
      guarded(version, [&open] {
        open->dispatch([open](Stack::Internal in) {
              if (open->getVersion() == Stack::IGMPVersion::IGMPv3) {
                open->cancelStateChange(in);
                open->IPMulticastListen(in, Stack::IGMPv3FilterMode::Include, {});
              } else {
                open->Leave(in);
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
  static void guarded(Stack::IGMPVersion version, F step) noexcept {
    try {
      step();
    } catch (const std::exception& e) {
      FV_LOG(WARNING) << "Caught exception while closing " << version << " Member session: " << e.what();
    } catch (...) {
      FV_LOG(WARNING) << "Caught UNKNOWN exception while closing " << version << " Member session";
    }
  }

  Stack::IGMPProtocol& mProtocol;
  const IPv4Address mGroupAddress;
  std::shared_ptr<Stack::IGMPv3MemberSession> mMemberSession;
  PendingMembershipChange mPendingChange;
  // Held by every schedule run, so that the close can wait for one under way.
  std::mutex mRunMutex;
};

IGMPMemberSessionController& IGMPMemberSessionController::Create(IGMPController& parent, const IPv4Address& group) {
  auto controller = std::make_shared<IGMPMemberSessionController>(parent, group);
  IGMPMemberSessionController& made = *controller;
  parent.addChild(std::move(controller));
  return made;
}

IGMPMemberSessionController::IGMPMemberSessionController(IGMPController& parent, const IPv4Address& group)
    : Controller<IGMPMemberSessionController>(parent),
      mImpl(std::make_unique<Impl>(parent.getIGMPProtocol(), group)) {}

IGMPMemberSessionController::~IGMPMemberSessionController() = default;

void IGMPMemberSessionController::Initialize(Communication::IGMP::Version version) {
  mImpl->initializeMemberSession(ConvertIGMPVersion(version));
}

void IGMPMemberSessionController::Join() {
  const auto open = mImpl->CheckIGMPv1v2MemberSession("Join");
  mImpl->mPendingChange.replace(open->Join(Stack::External()));
}

void IGMPMemberSessionController::Leave() {
  const auto open = mImpl->CheckIGMPv1v2MemberSession("Leave");
  mImpl->mPendingChange.replace(open->Leave(Stack::External()));
}

void IGMPMemberSessionController::IPMulticastListen(Communication::IGMP::FilterMode mode,
                                                    const std::vector<IPv4Address>& sources) {
  const auto open = mImpl->session();
  if (!open || open->getVersion() != Stack::IGMPVersion::IGMPv3)
    CALVERIN_COMMUNICATION_THROW(Communication::NotAllowed, "IPMulticastListen");
  mImpl->mPendingChange.wait();
  const Stack::IGMPv3FilterMode stackMode = ConvertIGMPFilterMode(mode);
  const Stack::IGMPv3SourceList set = MakeIGMPSourceList(sources);
  mImpl->mPendingChange.replace(open->IPMulticastListen(Stack::External(), stackMode, set));
}

Stack::IGMPv3MemberSession& IGMPMemberSessionController::getMemberSession() const {
  return *mImpl->getMemberSession();
}

std::weak_ptr<Stack::IGMPv3MemberSession> IGMPMemberSessionController::FindMemberSession(IGMPController& igmp,
                                                                                       const IPv4Address& group) {
  // The group of general queries is never a session's.
  if (group == IPv4Address()) CALVERIN_COMMUNICATION_THROW0(Communication::SessionUnavailable);
  Stack::IGMPProtocol& protocol = igmp.getIGMPProtocol();
  const auto found = RunOnStack(protocol.mStack, [&protocol, group](Stack::Internal in) {
    return protocol.findSession(in, group);
  });
  if (!found) CALVERIN_COMMUNICATION_THROW0(Communication::SessionUnavailable);
  return found;
}

void IGMPMemberSessionController::executeSchedule(Stack::Internal in, IGMPJoinSchedule&) {
  const std::lock_guard<std::mutex> running(mImpl->mRunMutex);
  mImpl->getMemberSession()->Join(in);
}

void IGMPMemberSessionController::executeSchedule(Stack::Internal in, IGMPLeaveSchedule&) {
  const std::lock_guard<std::mutex> running(mImpl->mRunMutex);
  mImpl->getMemberSession()->Leave(in);
}

void IGMPMemberSessionController::executeSchedule(Stack::Internal in, IGMPIPMulticastListenSchedule& schedule) {
  const std::lock_guard<std::mutex> running(mImpl->mRunMutex);
  const auto open = mImpl->getMemberSession();
  const auto [mode, sources] = schedule.getSettings();
  const Stack::IGMPv3SourceList set = MakeIGMPSourceList(sources);
  open->IPMulticastListen(in, ConvertIGMPFilterMode(mode), set);
}

void IGMPMemberSessionController::do_finalize() { mImpl->closeMemberSession(getProtocolStack()); }

// ---- schedules ----

IGMPJoinSchedule::IGMPJoinSchedule(IGMPMemberSessionController& owner) : ScheduleController<IGMPJoinSchedule>(owner) {}

IGMPLeaveSchedule::IGMPLeaveSchedule(IGMPMemberSessionController& owner)
    : ScheduleController<IGMPLeaveSchedule>(owner) {}

IGMPIPMulticastListenSchedule::IGMPIPMulticastListenSchedule(IGMPMemberSessionController& owner)
    : ScheduleController<IGMPIPMulticastListenSchedule>(owner) {}

void IGMPIPMulticastListenSchedule::setSourceList(std::vector<IPv4Address> sources) {
  MakeIGMPSourceList(sources);
  mSettings.setSourceList(std::move(sources));
}

}  // namespace Calverin
