/*
 * Reports the counters of one MLD listener session. It keeps a shared pointer to the stack
 * session, taken either from a session controller or by looking up the group through the MLD
 * controller. That pointer keeps the counters readable after the session has closed. Snapshots are
 * read on the stack thread and mapped to client counter ids.
 */
#include <Calverin/Controllers/MLDMulticastListenerSessionInfoController.h>

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/MLDController.h>
#include <Calverin/Controllers/MLDMulticastListenerSessionController.h>
#include <Calverin/Controllers/ReadCountersOnStack.h>
#include <Calverin/Stack/MLDMulticastListenerSession.h>
#include <Calverin/Stack/ProtocolStack.h>

#include <map>
#include <memory>
#include <utility>

namespace Calverin {

class MLDMulticastListenerSessionInfoController::Impl {
 public:
  Impl(Stack::ProtocolStack& stack, std::shared_ptr<Stack::MLDMulticastListenerSession> session)
      : mStack(stack), mSession(std::move(session)) {}
  Stack::ProtocolStack& mStack;
  std::shared_ptr<Stack::MLDMulticastListenerSession> mSession;
};

namespace {

std::shared_ptr<Stack::MLDMulticastListenerSession> ShareOf(Stack::MLDMulticastListenerSession& session) {
  // shared_from_this gives the base type, which is cast back here. The session must already be
  // owned by a shared_ptr.
  return std::static_pointer_cast<Stack::MLDMulticastListenerSession>(session.shared_from_this());
}

std::shared_ptr<Stack::MLDMulticastListenerSession> FoundSession(MLDController& mld, const IPv6Address& group) {
  // The lock fails if the session went between the lookup and this point. That case throws
  // SessionUnavailable as well.
  auto session = MLDMulticastListenerSessionController::FindMulticastListenerSession(mld, group).lock();
  if (!session) CALVERIN_COMMUNICATION_THROW0(Communication::SessionUnavailable);
  return session;
}

}  // namespace

MLDMulticastListenerSessionInfoController& MLDMulticastListenerSessionInfoController::Create(
    MLDMulticastListenerSessionController& session) {
  auto info = std::make_shared<MLDMulticastListenerSessionInfoController>(session);
  MLDMulticastListenerSessionInfoController& made = *info;
  session.addChild(std::move(info));
  return made;
}

// Attaches to the MLD controller, so that a session can be watched by its group alone.
MLDMulticastListenerSessionInfoController& MLDMulticastListenerSessionInfoController::Create(MLDController& mld,
                                                                                             const IPv6Address& group) {
  auto info = std::make_shared<MLDMulticastListenerSessionInfoController>(mld, group);
  MLDMulticastListenerSessionInfoController& made = *info;
  mld.addChild(std::move(info));
  return made;
}

MLDMulticastListenerSessionInfoController::MLDMulticastListenerSessionInfoController(
    MLDMulticastListenerSessionController& session)
    : Controller<MLDMulticastListenerSessionInfoController>(session),
      mImpl(std::make_unique<Impl>(session.getProtocolStack(), ShareOf(session.getMulticastListenerSession()))) {}

MLDMulticastListenerSessionInfoController::MLDMulticastListenerSessionInfoController(MLDController& mld,
                                                                                     const IPv6Address& group)
    : Controller<MLDMulticastListenerSessionInfoController>(mld),
      mImpl(std::make_unique<Impl>(mld.getProtocolStack(), FoundSession(mld, group))) {}

MLDMulticastListenerSessionInfoController::~MLDMulticastListenerSessionInfoController() = default;

Communication::MLD::SessionInfo::Result MLDMulticastListenerSessionInfoController::getCumulativeSnapshot() const {
  using namespace Communication::MLD::SessionInfo;
  const std::shared_ptr<Stack::MLDMulticastListenerSession> session = mImpl->mSession;
  // Read whether or not the session is still open.
  const auto [time, s] = ReadCountersOnStack<Stack::MLDMulticastListenerStats::Snapshot>(
      mImpl->mStack, [session](Stack::Internal) { return session->getSnapshot(); });
  // Only these seven ids are reported for a session. Unlike the protocol info, there are no
  // per-version query counters.
  std::map<CounterId, long> counters = {
      {Rx, s.rxPackets},
      {RxQuery, s.rxQueries},
      {RxMLDv1Report, s.rxMLDv1Reports},
      {Tx, s.txPackets},
      {TxMLDv1Report, s.txMLDv1Reports},
      {TxMLDv1Done, s.txMLDv1Done},
      {TxMLDv2Report, s.txMLDv2Reports},
  };
  return Result(time, std::move(counters));
}

}  // namespace Calverin
