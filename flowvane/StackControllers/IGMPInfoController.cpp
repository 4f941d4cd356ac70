/*
 * Reports the port-wide IGMP counters. A child of the IGMP controller keeps the stack and the IGMP
 * layer taken from that parent. Each snapshot reads the layer's stats on the stack thread together
 * with a time stamp, then maps each stat to a counter id.
 */
#include <Calverin/Controllers/IGMPInfoController.h>

#include <Calverin/Controllers/IGMPController.h>
#include <Calverin/Controllers/ReadCountersOnStack.h>
#include <Calverin/Stack/FatalCheck.h>
#include <Calverin/Stack/IGMPProtocol.h>
#include <Calverin/Stack/ProtocolStack.h>

#include <map>
#include <utility>

namespace Calverin {

class IGMPInfoController::Impl {
 public:
  Impl(Stack::ProtocolStack& stack, Stack::IGMPProtocol& igmp) : mStack(stack), mIGMP(igmp) {}
  Stack::ProtocolStack& mStack;
  Stack::IGMPProtocol& mIGMP;
};

// Ownership passes to the IGMP controller as a child.
IGMPInfoController& IGMPInfoController::Create(IGMPController& igmp) {
  auto info = std::make_shared<IGMPInfoController>(igmp);
  IGMPInfoController& made = *info;
  igmp.addChild(std::move(info));
  return made;
}

// The stack and the layer are taken from the parent once, at construction.
IGMPInfoController::IGMPInfoController(IGMPController& igmp)
    : Controller<IGMPInfoController>(igmp),
      mImpl(std::make_unique<Impl>(igmp.getProtocolStack(), igmp.getIGMPProtocol())) {}

IGMPInfoController::~IGMPInfoController() = default;

Communication::IGMP::ProtocolInfo::Result IGMPInfoController::getCumulativeSnapshot() const {
  using namespace Communication::IGMP::ProtocolInfo;
  const Impl& impl = *mImpl;
  // The read runs on the stack thread and comes back with its time stamp.
  const auto [time, s] = ReadCountersOnStack<Stack::IGMPProtocolStats::Snapshot>(impl.mStack, [&impl](Stack::Internal in) {
    // The fatal check requires the stack to still find an IGMP layer before the stored reference
    // is used.
    CALVERIN_STACK_FATAL_CHECK(impl.mStack.findProtocol<Stack::IGMPProtocol>(in) != nullptr);
    return impl.mIGMP.getSnapshot();
  });
  // Ten receive counters and six send counters are copied into a map keyed by counter id, with
  // each stat stored as long.
  std::map<CounterId, long> counters = {
      {Rx, s.rxPackets},           {RxQuery, s.rxQueries},
      {RxReport, s.rxReports},     {RxIGMPv1Query, s.rxIGMPv1Queries},
      {RxIGMPv1Report, s.rxIGMPv1Reports}, {RxIGMPv2Query, s.rxIGMPv2Queries},
      {RxIGMPv2Report, s.rxIGMPv2Reports}, {RxIGMPv2LeaveGroup, s.rxIGMPv2Leaves},
      {RxIGMPv3Query, s.rxIGMPv3Queries},  {RxIGMPv3Report, s.rxIGMPv3Reports},
      {Tx, s.txPackets},           {TxReport, s.txReports},
      {TxIGMPv1Report, s.txIGMPv1Reports}, {TxIGMPv2Report, s.txIGMPv2Reports},
      {TxIGMPv2LeaveGroup, s.txIGMPv2Leaves}, {TxIGMPv3Report, s.txIGMPv3Reports},
  };
  return Result(time, std::move(counters));
}

}  // namespace Calverin
