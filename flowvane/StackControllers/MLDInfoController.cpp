/*
 * Reports the protocol-wide MLD counters of the MLD controller's port. getCumulativeSnapshot reads
 * the layer's statistics on the stack thread through ReadCountersOnStack, which also yields the
 * reading's time. It then maps each field to a client counter id.
 */
#include <Calverin/Controllers/MLDInfoController.h>

#include <Calverin/Controllers/MLDController.h>
#include <Calverin/Controllers/ReadCountersOnStack.h>
#include <Calverin/Stack/FatalCheck.h>
#include <Calverin/Stack/IPv6Protocol.h>
#include <Calverin/Stack/MLDProtocol.h>
#include <Calverin/Stack/ProtocolStack.h>

#include <map>
#include <utility>

namespace Calverin {

class MLDInfoController::Impl {
 public:
  Impl(Stack::ProtocolStack& stack, Stack::MLDProtocol& mld) : mStack(stack), mMLD(mld) {}
  Stack::ProtocolStack& mStack;
  Stack::MLDProtocol& mMLD;
};

MLDInfoController& MLDInfoController::Create(MLDController& mld) {
  auto info = std::make_shared<MLDInfoController>(mld);
  MLDInfoController& made = *info;
  mld.addChild(std::move(info));
  return made;
}

MLDInfoController::MLDInfoController(MLDController& mld)
    : Controller<MLDInfoController>(mld),
      mImpl(std::make_unique<Impl>(mld.getProtocolStack(), mld.getMLDProtocol())) {}

MLDInfoController::~MLDInfoController() = default;

Communication::MLD::ProtocolInfo::Result MLDInfoController::getCumulativeSnapshot() const {
  using namespace Communication::MLD::ProtocolInfo;
  const Impl& impl = *mImpl;
  const auto [time, s] = ReadCountersOnStack<Stack::MLDProtocolStats::Snapshot>(impl.mStack, [&impl](Stack::Internal in) {
    // mMLD belongs to the IPv6 protocol, so its presence on the stack is checked fatally before
    // the read.
    CALVERIN_STACK_FATAL_CHECK(impl.mStack.findProtocol<Stack::IPv6Protocol>(in) != nullptr);
    return impl.mMLD.getSnapshot();
  });
  // Each stack field is paired with its client id. A field left out of this map is not reported.
  std::map<CounterId, long> counters = {
      {Rx, s.rxPackets},
      {RxQuery, s.rxQueries},
      {RxReport, s.rxReports},
      {RxMLDv1Query, s.rxMLDv1Queries},
      {RxMLDv1Report, s.rxMLDv1Reports},
      {RxMLDv1Done, s.rxMLDv1Done},
      {RxMLDv2Query, s.rxMLDv2Queries},
      {RxMLDv2Report, s.rxMLDv2Reports},
      {Tx, s.txPackets},
      {TxReport, s.txReports},
      {TxMLDv1Report, s.txMLDv1Reports},
      {TxMLDv1Done, s.txMLDv1Done},
      {TxMLDv2Report, s.txMLDv2Reports},
  };
  return Result(time, std::move(counters));
}

}  // namespace Calverin
