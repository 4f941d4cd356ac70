/*
 * Wraps one data-plane port on a flowvane interface, together with its protocol stack and its
 * share of the interface counters. Construction finds the Ethernet layer, takes a counter
 * baseline, builds a fixed capability list and registers the port as a user of the interface. The
 * port joins the interface's port list only when the first IP layer is added, and VLAN tags wait
 * in mVLANs until then, when they are handed to the Ethernet layer. Results and histories are the
 * interface counters minus the baseline. Finalisation drains queued bytes, detaches the port,
 * releases the layers above Ethernet newest first and then finalises the port.
 */
#include <Calverin/Controllers/FlowvanePortController.h>

#include <Calverin/Controllers/AbstractScheduleController.h>
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Engine/FlowvaneInterfaceImpl.h>
#include <Calverin/Engine/FlowvanePortImpl.h>
#include <Calverin/FlowvaneServer.h>
#include <Calverin/Engine/InterfaceCounters.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Engine/PhysicalInterfaceImpl.h>
#include <Calverin/Controllers/PortSnapshotHelper.h>
#include <Calverin/Time/Nanoseconds.h>
#include <Calverin/Stack/ARPProtocol.h>
#include <Calverin/Stack/EtherType.h>
#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/ICMPv4Protocol.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/ICMPv6Protocol.h>
#include <Calverin/Stack/IPv6Protocol.h>
#include <Calverin/Stack/PPP/PPPLink.h>
#include <Calverin/Stack/PPP/PPPoEDiscoveryProtocol.h>
#include <Calverin/Stack/VLANData.h>
#include <Calverin/Controllers/SnapshotBufferLimit.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <typeindex>
#include <vector>

namespace Calverin {

namespace {

// Caps the up-front reserve in getHistory, whatever the configured ring length.
constexpr std::size_t kReservedWindows = 1024;
// Every capability in the list carries this version string.
const char* const kCapabilityVersion = "2.0.0";

// Once a stop has quiesced the interfaces, the drains of all ports together wait this long at
// most: a transmit thread that cannot send (a link gone down) must not hold each of a hundred
// ports for a drain's whole wait.
constexpr auto kStopDrainBudget = std::chrono::seconds(1);

// Set by the first drain after the stop began.
std::chrono::steady_clock::time_point StopDrainDeadline() {
  static const auto deadline = std::chrono::steady_clock::now() + kStopDrainBudget;
  return deadline;
}

// a minus b, never below 0.
std::uint64_t Minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Looks for the pair (type of Lower, number) among the stack's protocol keys, so a layer already
// entered above Lower under that number is not built a second time.
template <typename Lower>
bool HasKey(const Stack::ProtocolStack& stack, unsigned int number) {
  const Stack::ProtocolStackData::Key key(std::type_index(typeid(Lower)), number);
  return std::find(stack.mProtocolKeys.begin(), stack.mProtocolKeys.end(), key) != stack.mProtocolKeys.end();
}

// Hands ownership of the layer to the stack under the key (Lower, number) that HasKey later looks
// for.
template <typename Lower>
void Enter(Stack::ProtocolStack& stack, unsigned int number, std::shared_ptr<Stack::Protocol> layer) {
  stack.enter<Lower>(std::move(layer), number);
}

}  // namespace

class FlowvanePortController::Impl {
 public:
  // The Ethernet pointer is fetched on the stack side through RunOnStack, and const_cast is needed
  // because getProtocol yields a const reference. addUser comes last, so a failure in any earlier
  // step never leaves a user registered on the interface.
  Impl(FlowvaneInterface& interface, const std::string& name)
      : mInterface(dynamic_cast<FlowvaneInterfaceImpl&>(interface)),
        mPort(interface, name),
        mCounters(mInterface.getInterfaceCounters()),
        mStack(mPort.getProtocolStack()),
        mName(name) {
    // The data-plane port must be finalised before it goes, also when a later step fails.
    try {
      mEthernet = RunOnStack(mStack, [this](Stack::Internal in) {
        return const_cast<Stack::EthernetProtocol*>(&mStack.getProtocol<Stack::EthernetProtocol>(in));
      });
      takeBaseline();
      initializeCapabilities();
      mInterface.addUser(mName);
    } catch (...) {
      mPort.finalize();
      throw;
    }
  }

  // Only logs: the port is not finalised here, so finalize must have run before the controller
  // goes.
  ~Impl() {
    if (!mFinalized.load()) FV_LOG(ERROR) << "FlowvanePortController destroyed without finalisation";
  }

  // The External tag marks a caller outside the stack; the lookup itself runs on the stack through
  // RunOnStack.
  bool hasLayer3Protocol(Stack::External) {
    return RunOnStack(mStack, [this](Stack::Internal in) {
      return !mStack.findProtocols<Stack::IPv4Protocol>(in).empty() ||
             !mStack.findProtocols<Stack::IPv6Protocol>(in).empty();
    });
  }

  // Once only: a failed earlier attempt may have handed them over already.
  void handOverVLANTags(Stack::Internal in) {
    // Tags changed after the hand-over never reach the Ethernet layer, but guardLayer3 already
    // refuses VLAN changes once an IP layer exists.
    if (mEthernet->getVLANCount() == 0) {
      for (const Stack::VLANData& tag : mVLANs) mEthernet->addVLANTag(in, tag);
    }
  }

  // Any IPv4 or IPv6 layer trips this guard. It freezes VLAN, MAC and MDL settings, and because
  // addLayer3 calls it first, a port gets at most one IP layer through this controller: adding
  // IPv6 after IPv4 throws ProtocolInUse.
  void guardLayer3() {
    if (hasLayer3Protocol(Stack::External())) CALVERIN_COMMUNICATION_THROW(Communication::ProtocolInUse, "IP");
  }

  // The first IP layer: guarded, with the port attached to its interface before the stack
  // work; a failure detaches it again (finalisation detaches only a port with an IP layer).
  template <typename Add>
  auto& addLayer3(Add add) {
    guardLayer3();
    // Records whether this call made the attachment, so the rollback below undoes only its own.
    const bool attachedBefore = mAttached;
    if (!attachedBefore) mInterface.addFlowvanePort(mPort);
    mAttached = true;
    try {
      return *add();
    } catch (...) {
      if (!attachedBefore) {
        mInterface.removeFlowvanePort(mPort);
        mAttached = false;
      }
      throw;
    }
  }

  // The IP layer runs on the PPP link when a PPPoE client exists and on Ethernet otherwise. ICMPv4
  // and ARP are added only when their keys are missing, so a repeated call adds no duplicates.
  Stack::IPv4Protocol& addIPv4Protocol(Stack::External) {
    return *RunOnStack(mStack, [this](Stack::Internal in) {
      handOverVLANTags(in);
      Stack::IPv4Protocol* ipv4 = mPPPoE ? ipv4OverPPP(in) : ipv4OverEthernet(in);
      // ICMPv4 comes with IPv4: a port answers echo requests as soon as it has an address.
      const unsigned int icmpKey = static_cast<unsigned int>(Stack::IPProtNum::ICMP);
      if (!HasKey<Stack::IPv4Protocol>(mStack, icmpKey)) {
        auto icmp = std::make_shared<Stack::ICMPv4Protocol>(in, *ipv4);
        // Registration lets IPv4 pass ICMP packets up; Enter then moves ownership into the stack,
        // so the pointer icmp is used before the move.
        ipv4->registerProtocol(in, Stack::IPProtNum::ICMP, *icmp);
        Enter<Stack::IPv4Protocol>(mStack, icmpKey, std::move(icmp));
      }
      // Over PPP every next hop is the access concentrator: nothing to resolve.
      const unsigned int arpKey = Stack::EtherType::ARP().getValue();
      // When the keys for both already exist, the call returns the existing IPv4 layer without
      // changing the stack.
      if (!mPPPoE && !HasKey<Stack::EthernetProtocol>(mStack, arpKey)) {
        auto arp = std::make_shared<Stack::ARPProtocol>(in, *mEthernet);
        mEthernet->registerProtocol(in, Stack::EtherType::ARP(), *arp);
        Enter<Stack::EthernetProtocol>(mStack, arpKey, std::move(arp));
      }
      return ipv4;
    });
  }

  Stack::IPv6Protocol& addIPv6Protocol(Stack::External) {
    return *RunOnStack(mStack, [this](Stack::Internal in) {
      handOverVLANTags(in);
      Stack::IPv6Protocol* ipv6 = mPPPoE ? ipv6OverPPP(in) : ipv6OverEthernet(in);
      // ICMPv6 comes with IPv6: a port answers echo requests from its link-local address on.
      const unsigned int icmpKey = static_cast<unsigned int>(Stack::IPv6NextHeader::ICMPv6);
      if (!HasKey<Stack::IPv6Protocol>(mStack, icmpKey))
        Enter<Stack::IPv6Protocol>(mStack, icmpKey, std::make_shared<Stack::ICMPv6Protocol>(in, *ipv6));
      return ipv6;
    });
  }

  Stack::IPv4Protocol* ipv4OverEthernet(Stack::Internal in) {
    const unsigned int key = Stack::EtherType::IPv4().getValue();
    // findRegistered returns whatever is registered under the IPv4 EtherType. The dynamic_cast
    // yields null when nothing is registered there or the entry is of another type, and then a new
    // layer is made.
    auto* ipv4 = dynamic_cast<Stack::IPv4Protocol*>(mStack.findRegistered<Stack::EthernetProtocol>(key));
    if (ipv4) return ipv4;
    auto made = Stack::IPv4Protocol::Create(in, *mEthernet);
    mEthernet->registerProtocol(in, Stack::EtherType::IPv4(), *made);
    // The raw pointer is taken before the move, which leaves made empty.
    ipv4 = made.get();
    Enter<Stack::EthernetProtocol>(mStack, key, std::move(made));
    return ipv4;
  }

  Stack::IPv4Protocol* ipv4OverPPP(Stack::Internal in) {
    const unsigned int key = static_cast<unsigned int>(Stack::PPPProtocolId::IPv4);
    // The same lookup-or-create pattern as over Ethernet, keyed by the PPP protocol number and
    // registered on the PPPoE client's PPP link.
    auto* ipv4 = dynamic_cast<Stack::IPv4Protocol*>(mStack.findRegistered<Stack::PPPProtocol>(key));
    if (ipv4) return ipv4;
    Stack::PPPLink& ppp = mPPPoE->getPPPProtocol();
    auto made = Stack::IPv4Protocol::Create(in, static_cast<Stack::PPPProtocol&>(ppp));
    ppp.registerProtocol(in, Stack::PPPProtocolId::IPv4, *made);
    ipv4 = made.get();
    Enter<Stack::PPPProtocol>(mStack, key, std::move(made));
    return ipv4;
  }

  Stack::IPv6Protocol* ipv6OverEthernet(Stack::Internal in) {
    const unsigned int key = Stack::EtherType::IPv6().getValue();
    auto* ipv6 = dynamic_cast<Stack::IPv6Protocol*>(mStack.findRegistered<Stack::EthernetProtocol>(key));
    if (ipv6) return ipv6;
    auto made = Stack::IPv6Protocol::Create(in, *mEthernet);
    mEthernet->registerProtocol(in, Stack::EtherType::IPv6(), *made);
    ipv6 = made.get();
    Enter<Stack::EthernetProtocol>(mStack, key, std::move(made));
    return ipv6;
  }

  Stack::IPv6Protocol* ipv6OverPPP(Stack::Internal in) {
    const unsigned int key = static_cast<unsigned int>(Stack::PPPProtocolId::IPv6);
    auto* ipv6 = dynamic_cast<Stack::IPv6Protocol*>(mStack.findRegistered<Stack::PPPProtocol>(key));
    if (ipv6) return ipv6;
    Stack::PPPLink& ppp = mPPPoE->getPPPProtocol();
    auto made = Stack::IPv6Protocol::Create(in, static_cast<Stack::PPPProtocol&>(ppp));
    ppp.registerProtocol(in, Stack::PPPProtocolId::IPv6, *made);
    ipv6 = made.get();
    Enter<Stack::PPPProtocol>(mStack, key, std::move(made));
    return ipv6;
  }

  // The port's one discovery layer; IP layers made after it run over its PPP link.
  Stack::PPPoEDiscoveryProtocol& addPPPoEClient(Stack::External) {
    return *RunOnStack(mStack, [this](Stack::Internal in) {
      const unsigned int key = Stack::EtherType::PPPoEDiscovery().getValue();
      auto* found = dynamic_cast<Stack::PPPoEDiscoveryProtocol*>(mStack.findRegistered<Stack::EthernetProtocol>(key));
      if (found) return found;
      auto made = std::make_shared<Stack::PPPoEDiscoveryProtocol>(in, *mEthernet);
      mEthernet->registerProtocol(in, Stack::EtherType::PPPoEDiscovery(), *made);
      found = made.get();
      Enter<Stack::EthernetProtocol>(mStack, key, std::move(made));
      return found;
    });
  }

  // Layers above Ethernet go last-added first: each leaves the sessions of the layer below
  // while that still exists (the stack itself would release bottom first).
  void releaseUpperLayers() {
    RunOnStack(mStack, [this](Stack::Internal in) {
      // i runs from size - 1 down to 1, and index 0 is skipped. With 4 protocols it visits 3, 2
      // and 1; with 0 or 1 protocols the loop body never runs.
      for (std::size_t i = mStack.mProtocols.size(); i-- > 1;) mStack.mProtocols[i]->finalize(in);
      mStack.dropUpperLayers();
    });
    RunOnStack(mStack, [](Stack::Internal) {});  // releases the layers deferred to a later turn
  }

  // The window still open started one interval before the next snapshot is due: next at 5000 and
  // interval 1000 give 4000.
  std::int64_t openWindowStart(InterfaceCounters::Lock& lock) const {
    return mCounters.getNextSnapshotTime(lock) - mCounters.getSnapshotInterval();
  }

  // Cumulative plus open sets, stamped with the open window's start.
  PortSnapshot total(InterfaceCounters::Lock& lock) const {
    // The same sum feeds both the baseline and getResult, so their difference counts only what
    // arrived after the baseline.
    PortSnapshot sum;
    sum.mUnicast.mTimestamp = sum.mMulticast.mTimestamp = openWindowStart(lock);
    sum.mUnicast.add(mCounters.getCumulativeUnicast(lock));
    sum.mUnicast.add(mCounters.getCurrentUnicast(lock));
    sum.mMulticast.add(mCounters.getCumulativeMulticast(lock));
    sum.mMulticast.add(mCounters.getCurrentMulticast(lock));
    return sum;
  }

  // The snapshot is generated first, so windows that have fallen due are closed before the totals
  // are read. The history position then starts at the open window, and getHistory returns no
  // window from before the baseline.
  void takeBaseline(InterfaceCounters::Lock& lock, std::chrono::system_clock::time_point now) {
    mCounters.generateSnapshot(lock, now);
    mBaseline = total(lock);
    mBaselineClears = mCounters.getClearCount(lock);
    mHistoryPosition = openWindowStart(lock);
  }

  // Used by the constructor, which holds no counter lock of its own.
  void takeBaseline() {
    InterfaceCounters::Lock lock(mCounters);
    takeBaseline(lock, std::chrono::system_clock::now());
  }

  // A clear through another port of the interface restarted the totals: this port then
  // counts from that clear, so its figures never go below zero.
  const PortSnapshot& baseline(InterfaceCounters::Lock& lock) {
    // Example: the clear count is 3 and the baseline was taken at 2, so the baseline becomes zero
    // and this port reports the totals gathered since that clear.
    if (mCounters.getClearCount(lock) != mBaselineClears) {
      mBaseline = PortSnapshot();
      mBaselineClears = mCounters.getClearCount(lock);
    }
    return mBaseline;
  }

  // Built once at construction and returned as a copy by getCapabilities. Seven feature flags are
  // always true, the combined checksum and timestamp flag comes from the physical interface, and
  // VLAN stacking reports the port's maximum number of tags.
  void initializeCapabilities() {
    using namespace Communication;
    const bool combined = mPort.getPhysicalInterface().getCombineL4ChecksumTxTimestampSupport();
    std::vector<Capability<bool>> bools;
    for (CapabilityType type :
         {CapabilityType::IPv4, CapabilityType::IPv6, CapabilityType::TxLatency, CapabilityType::RxLatencyBasic,
          CapabilityType::RxLatencyDistribution, CapabilityType::TxOutOfSequence,
          CapabilityType::RxOutOfSequenceBasic}) {
      bools.emplace_back(type, true, kCapabilityVersion);
    }
    bools.emplace_back(CapabilityType::CombineL4ChecksumTxTimestamp, combined, kCapabilityVersion);
    mCapabilities.mBoolCapabilities = std::move(bools);
    mCapabilities.mIntegerCapabilities = {
        Capability<long>(CapabilityType::VlanStacking, static_cast<long>(mPort.getMaxSupportedVLANs()), kCapabilityVersion)};
  }

  void finalize() {
    // A second finalisation throws before anything is touched.
    if (mFinalized.load()) throw std::logic_error("FlowvanePortController finalised twice");
    // Only a port that joined its interface through an IP layer is removed from it, and its queued
    // bytes are drained first.
    if (mAttached) {
      drainSentPackets();
      mInterface.removeFlowvanePort(mPort);
      mAttached = false;
    }
    // Balances the addUser made by the constructor.
    mInterface.removeUser(mName);
    try {
      // Skipped once the stack's scheduler has stopped. A failure is logged rather than rethrown,
      // so the port is still finalised below.
      if (!mStack.getScheduler().stopped()) releaseUpperLayers();
    } catch (const std::exception& e) {
      FV_LOG(ERROR) << "FlowvanePortController: releasing the port's layers failed: " << e.what();
    }
    mPort.finalize();
    // Set only after every step has succeeded, so a throw from mPort.finalize leaves it false and
    // the destructor logs the missing finalisation.
    mFinalized.store(true, std::memory_order_seq_cst);
  }

  // What the layers sent while their controllers went (a DHCP release) leaves before the
  // port leaves its interface; a transmit thread that does not take it gives up after a while,
  // during a stop within the budget that all ports share.
  void drainSentPackets() {
    // Each port waits at most 200 ms. On a quiesced interface the shared stop deadline can shorten
    // this, and once that deadline has passed the loop ends at once. Pending bytes are polled
    // every millisecond.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    if (mPort.getPhysicalInterface().isQuiesced()) deadline = std::min(deadline, StopDrainDeadline());
    while (mPort.getPendingBytes() != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::atomic<bool> mFinalized{false};
  FlowvaneInterfaceImpl& mInterface;
  FlowvanePortImpl mPort;
  InterfaceCounters& mCounters;
  Stack::ProtocolStack& mStack;
  // Set in the constructor and used for every registration of a layer above Ethernet.
  Stack::EthernetProtocol* mEthernet = nullptr;
  // Null until addPPPoEClient. An IP layer checks it when it is created, so PPP is used only when
  // the client came first.
  Stack::PPPoEDiscoveryProtocol* mPPPoE = nullptr;
  // The tags configured so far, in the order added; the Ethernet layer gets them when the first IP
  // layer is added.
  std::vector<Stack::VLANData> mVLANs;
  PortSnapshot mBaseline;
  // The interface's clear count when mBaseline was taken; baseline() compares against it.
  std::uint64_t mBaselineClears = 0;
  // The start of the oldest window getHistory may still return. Each read moves it on, so every
  // closed window is delivered once.
  std::int64_t mHistoryPosition = 0;
  Communication::CapabilityList mCapabilities;
  std::string mName;
  // True from the first successful IP layer on; a failed attempt detaches again.
  bool mAttached = false;
};

FlowvanePortController& FlowvanePortController::Create(FlowvaneInterface& interface, const std::string& name) {
  return *new FlowvanePortController(interface, name);
}

// The base is built with Root() as parent and the interface's server, rather than under another
// controller.
FlowvanePortController::FlowvanePortController(FlowvaneInterface& interface, const std::string& name)
    : Controller<FlowvanePortController>(Root(), interface.getFlowvaneServer()),
      mImpl(std::make_unique<Impl>(interface, name)) {}

FlowvanePortController::~FlowvanePortController() = default;

const Stack::ProtocolStack& FlowvanePortController::getProtocolStack() const { return mImpl->mStack; }
Stack::ProtocolStack& FlowvanePortController::getProtocolStack() { return mImpl->mStack; }
const FlowvanePort& FlowvanePortController::getFlowvanePort() const { return mImpl->mPort; }
FlowvanePort& FlowvanePortController::getFlowvanePort() { return mImpl->mPort; }
void FlowvanePortController::do_finalize() { mImpl->finalize(); }

Stack::IPv4Protocol& FlowvanePortController::addIPv4Protocol() {
  return mImpl->addLayer3([this] { return &mImpl->addIPv4Protocol(Stack::External()); });
}

bool FlowvanePortController::isAttached() const { return mImpl->mAttached; }

Stack::IPv6Protocol& FlowvanePortController::addIPv6Protocol() {
  return mImpl->addLayer3([this] { return &mImpl->addIPv6Protocol(Stack::External()); });
}

// No layer-3 guard and no attachment: the IP layer added later attaches the port.
Stack::PPPoEDiscoveryProtocol& FlowvanePortController::addPPPoEClient() {
  // Only the first call creates the layer; later calls return the same one.
  if (!mImpl->mPPPoE) mImpl->mPPPoE = &mImpl->addPPPoEClient(Stack::External());
  return *mImpl->mPPPoE;
}

int FlowvanePortController::getMaximumSupportedVLANs() const {
  return static_cast<int>(mImpl->mPort.getMaxSupportedVLANs());
}

void FlowvanePortController::addVLANTag() {
  const int maximum = getMaximumSupportedVLANs();
  // Example: with a maximum of 2 and two tags present, a third is refused with
  // MaxVLANCountExceeded.
  if (getVLANCount() >= maximum) CALVERIN_COMMUNICATION_THROW(Communication::MaxVLANCountExceeded, maximum);
  mImpl->guardLayer3();
  // A new tag starts with priority 0, drop eligibility off and VLAN id 0.
  mImpl->mVLANs.push_back(Stack::VLANData::Make(0, false, 0));
}

int FlowvanePortController::getVLANCount() const { return static_cast<int>(mImpl->mVLANs.size()); }

std::uint16_t FlowvanePortController::getVLANProtocolId(int index) const {
  // The last index gets the 802.1Q TPID and every other index the 802.1ad one: with two tags,
  // index 0 gives 0x88A8 and index 1 gives 0x8100.
  return index == getVLANCount() - 1 ? 0x8100 : 0x88A8;
}

// A negative index becomes a huge one, so the bounds-tested access refuses it too.
int FlowvanePortController::getVLANId(int index) const {
  return mImpl->mVLANs.at(static_cast<std::size_t>(index)).getVLANId();
}
int FlowvanePortController::getVLANPriority(int index) const {
  return mImpl->mVLANs.at(static_cast<std::size_t>(index)).getPriority();
}
bool FlowvanePortController::getVLANDropEligible(int index) const {
  return mImpl->mVLANs.at(static_cast<std::size_t>(index)).getDropEligible();
}

void FlowvanePortController::setVLANId(int index, int id) {
  mImpl->guardLayer3();
  Stack::VLANData& tag = mImpl->mVLANs.at(static_cast<std::size_t>(index));
  // Only the low 12 bits are kept, so an id of 4097 is stored as 1.
  tag = Stack::VLANData::Make(tag.getPriority(), tag.getDropEligible(), static_cast<std::uint16_t>(id & 0xfff));
}
void FlowvanePortController::setVLANPriority(int index, int priority) {
  mImpl->guardLayer3();
  Stack::VLANData& tag = mImpl->mVLANs.at(static_cast<std::size_t>(index));
  // Only the low 3 bits are kept, so a priority of 9 is stored as 1.
  tag = Stack::VLANData::Make(static_cast<std::uint8_t>(priority & 7), tag.getDropEligible(), tag.getVLANId());
}
void FlowvanePortController::setVLANDropEligible(int index, bool flag) {
  mImpl->guardLayer3();
  Stack::VLANData& tag = mImpl->mVLANs.at(static_cast<std::size_t>(index));
  tag = Stack::VLANData::Make(tag.getPriority(), flag, tag.getVLANId());
}

MACAddress FlowvanePortController::getMac() const { return mImpl->mPort.getMac(); }
void FlowvanePortController::setMac(const MACAddress& mac) {
  mImpl->guardLayer3();
  mImpl->mPort.setMac(mac);
}

int FlowvanePortController::getMDL() {
  // The value is read on the stack side, where setMDL also writes it.
  return RunOnStack(mImpl->mStack, [this](Stack::Internal) { return mImpl->mStack.mMDL; });
}
void FlowvanePortController::setMDL(int mdl) {
  mImpl->guardLayer3();
  // The upper bound is the port's maximum frame size.
  if (mdl > getMaximumMDL()) CALVERIN_COMMUNICATION_THROW(Communication::InvalidConfig, mdl);
  RunOnStack(mImpl->mStack, [this, mdl](Stack::Internal) { mImpl->mStack.mMDL = mdl; });
}
int FlowvanePortController::getMaximumMDL() const { return static_cast<int>(mImpl->mPort.getMaximumFrameSize()); }

// Each schedule child is prepared in turn. If one fails, only those already prepared are stopped,
// and the exception is rethrown.
void FlowvanePortController::prepareSending() {
  std::vector<AbstractScheduleController*> schedules;
  getChildrenByType(schedules);
  std::vector<AbstractScheduleController*> prepared;
  try {
    for (auto* schedule : schedules) {
      schedule->do_prepare(*schedule);
      prepared.push_back(schedule);
    }
  } catch (...) {
    for (auto* schedule : prepared) schedule->stopSchedule();
    throw;
  }
}

// A failure does not propagate: it is logged, the streams are stopped and the schedules already
// started are stopped. The streams start only after every schedule has started.
void FlowvanePortController::startSending(TimePoint time) {
  std::vector<AbstractScheduleController*> schedules;
  getChildrenByType(schedules);
  std::vector<AbstractScheduleController*> started;
  for (auto* schedule : schedules) {
    try {
      schedule->startSchedule(time);
    } catch (const std::exception& e) {
      FV_LOG(ERROR) << "Failed to start protocol stack schedule. Reason: " << e.what();
      mImpl->mPort.stopStreams();
      for (auto* s : started) s->stopSchedule();
      return;
    }
    started.push_back(schedule);
  }
  mImpl->mPort.startStreams();
}

void FlowvanePortController::start(TimePoint time) {
  prepareSending();
  startSending(time);
}

// The streams stop before the schedules, and every schedule child is stopped whether or not it was
// started.
void FlowvanePortController::cancelSending() {
  mImpl->mPort.stopStreams();
  std::vector<AbstractScheduleController*> schedules;
  getChildrenByType(schedules);
  for (auto* schedule : schedules) schedule->stopSchedule();
}

std::int64_t FlowvanePortController::getSnapshotInterval() const { return mImpl->mCounters.getSnapshotInterval(); }

void FlowvanePortController::setSnapshotInterval(std::chrono::nanoseconds interval) {
  InterfaceCounters::Lock lock(mImpl->mCounters);
  mImpl->mCounters.setSnapshotInterval(lock, interval.count(), std::chrono::system_clock::now());
}

std::uint32_t FlowvanePortController::getSnapshotBufferLength() const {
  return static_cast<std::uint32_t>(mImpl->mCounters.getSnapshotBufferLength());
}

void FlowvanePortController::setSnapshotBufferLength(std::int64_t length) {
  // The unsigned cast makes a negative length huge, so -1 becomes 2^64 - 1 and is refused along
  // with lengths that are too large.
  if (static_cast<std::uint64_t>(length) > static_cast<std::uint64_t>(kMaxSnapshotBufferLength))
    CALVERIN_COMMUNICATION_THROW(Communication::ConfigError,
                                 "Invalid snapshot buffer length: " + std::to_string(length));
  InterfaceCounters::Lock lock(mImpl->mCounters);
  mImpl->mCounters.setSnapshotBufferLength(lock, static_cast<std::size_t>(length));
}

// Generates the due snapshots, then subtracts the baseline field by field, clamped at zero. The
// result keeps the open window's start as its timestamp.
Communication::Port::Result FlowvanePortController::getResult() {
  PortSnapshot total;
  const auto now = std::chrono::system_clock::now();
  {
    InterfaceCounters::Lock lock(mImpl->mCounters);
    mImpl->mCounters.generateSnapshot(lock, now);
    total = mImpl->total(lock);
    const PortSnapshot& base = mImpl->baseline(lock);
    total.mUnicast.mPackets = Minus(total.mUnicast.mPackets, base.mUnicast.mPackets);
    total.mUnicast.mBytes = Minus(total.mUnicast.mBytes, base.mUnicast.mBytes);
    total.mMulticast.mPackets = Minus(total.mMulticast.mPackets, base.mMulticast.mPackets);
    total.mMulticast.mBytes = Minus(total.mMulticast.mBytes, base.mMulticast.mBytes);
  }
  return PortSnapshotHelper::convertPortResult(total, mImpl->mCounters.getSnapshotInterval(),
                                               NanosSinceEpoch(now));
}

Communication::Port::History FlowvanePortController::getHistory() {
  PortHistory history;
  history.mInterval = mImpl->mCounters.getSnapshotInterval();
  // Room for the usual histories before the flag is taken; a ring of up to a million
  // windows would otherwise cost hundreds of megabytes on every read, mostly unused.
  const std::size_t capacity = std::min<std::size_t>(mImpl->mCounters.getSnapshotBufferLength(), kReservedWindows) + 1;
  history.mIntervalSnapshots.reserve(capacity);
  history.mCumulativeSnapshots.reserve(capacity);
  const auto now = std::chrono::system_clock::now();
  {
    InterfaceCounters::Lock lock(mImpl->mCounters);
    mImpl->mCounters.generateSnapshot(lock, now);
    const auto& intervals = mImpl->mCounters.getIntervalHistory(lock);
    const auto& cumulative = mImpl->mCounters.getCumulativeHistory(lock);
    for (std::size_t i = 0; i < intervals.size(); ++i) {
      // Windows starting before mHistoryPosition were returned by an earlier read or precede the
      // baseline.
      if (intervals[i].mUnicast.mTimestamp < mImpl->mHistoryPosition) continue;
      history.mIntervalSnapshots.push_back(intervals[i]);
      history.mCumulativeSnapshots.push_back(cumulative[i]);
    }
    // The open window goes last, as current counts paired with the running total.
    history.mIntervalSnapshots.push_back(
        PortSnapshot{mImpl->mCounters.getCurrentUnicast(lock), mImpl->mCounters.getCurrentMulticast(lock)});
    history.mCumulativeSnapshots.push_back(mImpl->total(lock));
    mImpl->mHistoryPosition = mImpl->openWindowStart(lock);
  }
  return PortSnapshotHelper::convertPortHistory(history, NanosSinceEpoch(now));
}

void FlowvanePortController::clearCounters() {
  InterfaceCounters::Lock lock(mImpl->mCounters);
  const auto now = std::chrono::system_clock::now();
  mImpl->mCounters.clearCounters(lock, now);
  // The clear and the new baseline share one lock and one timestamp, so no counts fall between
  // them. The baseline records the new clear count, so baseline() does not reset it again.
  mImpl->takeBaseline(lock, now);
}

Communication::CapabilityList FlowvanePortController::getCapabilities() const { return mImpl->mCapabilities; }

}  // namespace Calverin
