/*
 * Reports the counters of one IGMP member session. It is built either under a member session
 * controller, taking that controller's current session, or under the IGMP controller, looking the
 * session up by group. Either way it holds its own shared owner of the session, so the session
 * object lives as long as this controller does. Each snapshot reads the session's stats on the
 * stack thread with a time stamp and maps them to counter ids.
 */
#include <Calverin/Controllers/IGMPMemberSessionInfoController.h>

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/IGMPController.h>
#include <Calverin/Controllers/IGMPMemberSessionController.h>
#include <Calverin/Controllers/ReadCountersOnStack.h>
#include <Calverin/Stack/IGMPv3MemberSession.h>
#include <Calverin/Stack/ProtocolStack.h>

#include <map>
#include <memory>
#include <utility>

namespace Calverin {

class IGMPMemberSessionInfoController::Impl {
 public:
  Impl(Stack::ProtocolStack& stack, std::shared_ptr<Stack::IGMPv3MemberSession> session)
      : mStack(stack), mSession(std::move(session)) {}
  Stack::ProtocolStack& mStack;
  std::shared_ptr<Stack::IGMPv3MemberSession> mSession;
};

namespace {

// The session must already be owned by a shared_ptr, because shared_from_this needs an existing
// owner.
std::shared_ptr<Stack::IGMPv3MemberSession> ShareOf(Stack::IGMPv3MemberSession& session) {
  return std::static_pointer_cast<Stack::IGMPv3MemberSession>(session.shared_from_this());
}

// A lookup that finds no live session throws SessionUnavailable, so this constructor never builds
// a controller without a session.
std::shared_ptr<Stack::IGMPv3MemberSession> FoundSession(IGMPController& igmp, const IPv4Address& group) {
  auto session = IGMPMemberSessionController::FindMemberSession(igmp, group).lock();
  if (!session) CALVERIN_COMMUNICATION_THROW0(Communication::SessionUnavailable);
  return session;
}

}  // namespace

// Ownership passes to the member session controller as a child.
IGMPMemberSessionInfoController& IGMPMemberSessionInfoController::Create(IGMPMemberSessionController& session) {
  auto info = std::make_shared<IGMPMemberSessionInfoController>(session);
  IGMPMemberSessionInfoController& made = *info;
  session.addChild(std::move(info));
  return made;
}

// The parent here is the IGMP controller rather than any member session controller.
IGMPMemberSessionInfoController& IGMPMemberSessionInfoController::Create(IGMPController& igmp,
                                                                         const IPv4Address& group) {
  auto info = std::make_shared<IGMPMemberSessionInfoController>(igmp, group);
  IGMPMemberSessionInfoController& made = *info;
  igmp.addChild(std::move(info));
  return made;
}

// The session is captured at construction and never refreshed, even if another session is opened
// later.
IGMPMemberSessionInfoController::IGMPMemberSessionInfoController(IGMPMemberSessionController& session)
    : Controller<IGMPMemberSessionInfoController>(session),
      mImpl(std::make_unique<Impl>(session.getProtocolStack(), ShareOf(session.getMemberSession()))) {}

IGMPMemberSessionInfoController::IGMPMemberSessionInfoController(IGMPController& igmp, const IPv4Address& group)
    : Controller<IGMPMemberSessionInfoController>(igmp),
      mImpl(std::make_unique<Impl>(igmp.getProtocolStack(), FoundSession(igmp, group))) {}

IGMPMemberSessionInfoController::~IGMPMemberSessionInfoController() = default;

Communication::IGMP::SessionInfo::Result IGMPMemberSessionInfoController::getCumulativeSnapshot() const {
  using namespace Communication::IGMP::SessionInfo;
  // The lambda captures its own copy of the pointer.
  const std::shared_ptr<Stack::IGMPv3MemberSession> session = mImpl->mSession;
  // Read whether or not the session is still open.
  const auto [time, s] = ReadCountersOnStack<Stack::IGMPv3MemberStats::Snapshot>(
      mImpl->mStack, [session](Stack::Internal) { return session->getSnapshot(); });
  // Four receive counters and five send counters are copied into a map keyed by counter id.
  std::map<CounterId, long> counters = {
      {Rx, s.rxPackets},
      {RxQuery, s.rxQueries},
      {RxIGMPv1Report, s.rxIGMPv1Reports},
      {RxIGMPv2Report, s.rxIGMPv2Reports},
      {Tx, s.txPackets},
      {TxIGMPv1Report, s.txIGMPv1Reports},
      {TxIGMPv2Report, s.txIGMPv2Reports},
      {TxIGMPv2LeaveGroup, s.txIGMPv2Leaves},
      {TxIGMPv3Report, s.txIGMPv3Reports},
  };
  return Result(time, std::move(counters));
}

}  // namespace Calverin
