/*
 * Controls one IGMP group membership on a port. Initialize opens a member session of the chosen
 * version through MembershipSessionHolder. Join and Leave (versions 1 and 2) or IPMulticastListen
 * (version 3) then start state changes whose pending result is kept. Three schedules run the same
 * actions on the stack thread while holding the holder's run mutex. Source lists become sets
 * capped at the per-report limit wherever they enter. Finalizing closes the session after
 * announcing the leave.
 */
#include <Calverin/Controllers/IGMPMemberSessionController.h>

#include "MembershipSessionHolder.h"

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/IGMPController.h>
#include <Calverin/Controllers/IGMPIPMulticastListenSchedule.h>
#include <Calverin/Controllers/IGMPJoinSchedule.h>
#include <Calverin/Controllers/IGMPLeaveSchedule.h>
#include <Calverin/Stack/IGMPProtocol.h>
#include <Calverin/Stack/IGMPv3MemberSession.h>
#include <Calverin/Stack/ProtocolStack.h>

#include <mutex>

namespace Calverin {

namespace {

Stack::IGMPVersion ConvertIGMPVersion(Communication::IGMP::Version version) {
  return ConvertMembershipByte<Stack::IGMPVersion>(version, 1, 3, "IGMP Version");
}

Stack::IGMPv3FilterMode ConvertIGMPFilterMode(Communication::IGMP::FilterMode mode) {
  return ConvertMembershipByte<Stack::IGMPv3FilterMode>(mode, 0, 1, "IGMPv3 filter mode");
}

// A source set that one report can carry: more distinct sources fail with their number.
Stack::IGMPv3SourceList MakeIGMPSourceList(const std::vector<IPv4Address>& sources) {
  // Duplicates collapse before the check, so ten copies of one address count as a single source.
  Stack::IGMPv3SourceList set(sources.begin(), sources.end());
  if (set.size() > Stack::IGMPv3MaxSourcesPerReport)
    CALVERIN_COMMUNICATION_THROW(Communication::InvalidConfig, set.size());
  return set;
}

}  // namespace

class IGMPMemberSessionController::Impl : public MembershipSessionHolder<Stack::IGMPv3MemberSession> {
 public:
  // The group is fixed for the controller's life, and no session exists until Initialize.
  Impl(Stack::IGMPProtocol& protocol, const IPv4Address& group) : mProtocol(protocol), mGroupAddress(group) {}

  // The session is opened from the calling thread, on the external side.
  void initializeMemberSession(Stack::IGMPVersion version) {
    open("Initialize IGMP Member Session", [this, version]() -> Stack::IGMPv3MemberSession& {
      return Stack::OpenIGMPMemberSession(Stack::External(), mProtocol, version, mGroupAddress, false);
    });
  }

  // Refused with NotAllowed before Initialize and on a version 3 session.
  SessionPtr CheckIGMPv1v2MemberSession(const char* name) const {
    auto open = session();
    if (!open || open->getVersion() == Stack::IGMPVersion::IGMPv3)
      CALVERIN_COMMUNICATION_THROW(Communication::NotAllowed, name);
    return open;
  }

  // No run rejoins between the announcement and the close; the announcement ends a change
  // still repeated, without waiting for it.
  void closeMemberSession(const Stack::ProtocolStack& stack) noexcept {
    close(stack, "Member", [](Stack::Internal in, Stack::IGMPv3MemberSession& open) {
      // A version 3 member leaves by listening in Include mode with no sources, after its repeats
      // are cancelled.
      if (open.getVersion() == Stack::IGMPVersion::IGMPv3) {
        open.cancelStateChange(in);
        open.IPMulticastListen(in, Stack::IGMPv3FilterMode::Include, {});
      } else {
        open.Leave(in);
      }
    });
  }

  Stack::IGMPProtocol& mProtocol;
  const IPv4Address mGroupAddress;
};

// Ownership passes to the IGMP controller as a child.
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

// The version is converted first, so a bad version fails before any session is opened.
void IGMPMemberSessionController::Initialize(Communication::IGMP::Version version) {
  mImpl->initializeMemberSession(ConvertIGMPVersion(version));
}

// Replaces the pending change with the new Join's result. Unlike IPMulticastListen, it does not
// wait for the earlier change first.
void IGMPMemberSessionController::Join() {
  const auto open = mImpl->CheckIGMPv1v2MemberSession("Join");
  mImpl->mPendingChange.replace(open->Join(Stack::External()));
}

void IGMPMemberSessionController::Leave() {
  const auto open = mImpl->CheckIGMPv1v2MemberSession("Leave");
  mImpl->mPendingChange.replace(open->Leave(Stack::External()));
}

// Refused unless the open session is version 3. It waits for the previous change before the mode
// and sources are checked, so a bad argument still waits but starts nothing.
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
  return *mImpl->require();
}

// Static lookup by protocol and group that goes through no controller. Callers lock the weak
// pointer before use.
std::weak_ptr<Stack::IGMPv3MemberSession> IGMPMemberSessionController::FindMemberSession(IGMPController& igmp,
                                                                                       const IPv4Address& group) {
  return Impl::find(igmp.getIGMPProtocol(), group);
}

void IGMPMemberSessionController::executeSchedule(Stack::Internal in, IGMPJoinSchedule&) {
  // The holder's run mutex is held for the whole step.
  const std::lock_guard<std::mutex> running(mImpl->mRunMutex);
  mImpl->require()->Join(in);
}

void IGMPMemberSessionController::executeSchedule(Stack::Internal in, IGMPLeaveSchedule&) {
  const std::lock_guard<std::mutex> running(mImpl->mRunMutex);
  mImpl->require()->Leave(in);
}

// Settings are read when the step runs, so the list set last is used. It is checked again here
// even though setSourceList already checked it.
void IGMPMemberSessionController::executeSchedule(Stack::Internal in, IGMPIPMulticastListenSchedule& schedule) {
  const std::lock_guard<std::mutex> running(mImpl->mRunMutex);
  const auto open = mImpl->require();
  const auto [mode, sources] = schedule.getSettings();
  const Stack::IGMPv3SourceList set = MakeIGMPSourceList(sources);
  open->IPMulticastListen(in, ConvertIGMPFilterMode(mode), set);
}

// closeMemberSession is noexcept.
void IGMPMemberSessionController::do_finalize() { mImpl->closeMemberSession(getProtocolStack()); }

// Only the check matters and the built set is thrown away. A list that is too long throws
// InvalidConfig carrying its number of distinct sources.
void IGMPMemberSessionController::CheckSourceList(const std::vector<IPv4Address>& sources) {
  MakeIGMPSourceList(sources);
}

}  // namespace Calverin
