/*
 * Binds a PhysicalInterfaceImpl to a DPDK Ethernet port, found by device name, and implements the
 * base class's back-end hooks by forwarding each one to a per-queue TxQueue_DPDK or RxQueue_DPDK,
 * together with the optional debug capture. Construction runs in a fixed order: look up the port,
 * read its capabilities, create one pool and queue object per planned core, configure and start
 * the port, then flush old rte_flow rules and, on a trunk, steer each VLAN to a receive queue.
 * Non-trunk ports steer destination MAC addresses through registerFlowvanePort instead. Packet
 * threads are registered with DPDK for as long as they run, and they are stopped through a stop
 * flag shared with the transmit queues before they are joined.
 */
#include <Calverin/Engine/PhysicalInterfaceImpl_DPDK.h>

#include <Calverin/DPDKEnvironment.h>
#include <Calverin/FlowvaneConfigFile.h>
#include <Calverin/HostFacts.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Engine/PacketPoolSizing.h>
#include <Calverin/Engine/RxSnapshot.h>
#include <Calverin/Engine/TxSnapshot.h>

#include <rte_errno.h>
#include <rte_flow.h>
#include <rte_mbuf.h>

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sstream>

namespace Calverin {
namespace {

// For example, port 0 with ".rx" and queue 1 gives "0.rx[1]".
std::string PoolName(uint32_t port, const char* kind, uint32_t queue) {
  return std::to_string(port) + kind + "[" + std::to_string(queue) + "]";
}

// Each pool holds size buffers of kDataRoomSize data room on the given socket. Failing to create
// one goes to DPDKFatal instead of returning null.
rte_mempool* CreatePool(const std::string& name, uint32_t size, int socket, const char* variable,
                        const char* element) {
  PacketPoolRequest request;
  request.name = name;
  request.buffers = size;
  request.dataRoom = PhysicalInterfaceImpl_DPDK::kDataRoomSize;
  request.socket = socket;
  request.variable = variable;
  request.element = element;
  rte_mempool* pool = CreatePacketPool(request);
  if (!pool) DPDKFatal("rte_pktmbuf_pool_create failed. Error: " + DPDKErrorText());
  return pool;
}

const std::string& CapturePath() {
  // The path is read on the first call only; C++ makes that initialisation happen once across
  // threads.
  static const std::string path = GetCapturePath();
  return path;
}

std::string TwoDigits(int value) {
  char text[8];
  // Pads single digits with a zero, so 7 becomes "07", which keeps the capture file names the same
  // width.
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

// DPDK may leave the message null, and a null would not convert to a std::string.
std::string FlowError(const rte_flow_error& error) { return error.message ? error.message : "(none)"; }

// Converts cycles with a fixed 2.9 cycles per nanosecond rather than the host's measured rate; the
// result is used only in log lines.
uint64_t NanosecondsOf(uint64_t cycles) { return static_cast<uint64_t>(static_cast<double>(cycles) / 2.9); }

inline uint64_t Ticks() { return __builtin_ia32_rdtsc(); }

// Every rule here is an ingress rule in group 0 at priority 0.
const rte_flow_attr kIngress = [] {
  rte_flow_attr attr{};
  attr.group = 0;
  attr.priority = 0;
  attr.ingress = 1;
  return attr;
}();

// A one-item pattern whose matches go to one receive queue. Points into itself: used in place.
struct QueueRule {
  // Setting last to the same pointer as spec makes the range a single value, so only the spec,
  // under the mask, matches.
  QueueRule(rte_flow_item_type type, const void* spec, const void* mask, uint16_t queue) {
    pattern[0].type = type;
    pattern[0].spec = spec;
    pattern[0].last = spec;
    pattern[0].mask = mask;
    pattern[1].type = RTE_FLOW_ITEM_TYPE_END;
    target.index = queue;
    actions[0].type = RTE_FLOW_ACTION_TYPE_QUEUE;
    actions[0].conf = &target;
    actions[1].type = RTE_FLOW_ACTION_TYPE_END;
  }
  // Copies are deleted because actions[0].conf points at this object's own target, and a copy
  // would still point into the original.
  QueueRule(const QueueRule&) = delete;
  QueueRule& operator=(const QueueRule&) = delete;

  rte_flow_item pattern[2]{};
  rte_flow_action_queue target{};
  rte_flow_action actions[2]{};
};

}  // namespace

PhysicalInterfaceImpl_DPDK::PhysicalInterfaceImpl_DPDK(const PortLocalCPUConfig& cpuConfig,
                                                       const InterfaceDescriptor& descriptor)
    : PhysicalInterfaceImpl(cpuConfig, descriptor) {
  setBuildsInPlace(true);  // in the queues' frame rings
  InitialiseDPDK();
  const DPDKSettings& settings = GetDPDKSettings();
  const std::string device = GetDPDKDeviceName(descriptor.name);
  {
    // The port lookup and the info query share the DPDK control mutex with GetLinkInfoFast.
    std::lock_guard<std::mutex> guard(GetDPDKControlMutex());
    uint16_t port = 0;
    const int result = rte_eth_dev_get_port_by_name(device.c_str(), &port);
    if (result != 0) {
      DPDKFatal("GetDPDKPortIndex: no interface found with name: " + device + " (interface_name=" +
                    descriptor.name + ") error_code=" + std::to_string(result),
                {"The ports DPDK found: " + DPDKPortNames(),
                 "A PCI-style name (enp3s0f1) is the NIC at that PCI address, bound to a DPDK driver; any other "
                 "name is a DPDK device, and a net_* one needs its --vdev (for example "
                 "\"--vdev=net_af_packet0,iface=veth0\") in FLOWVANE_EAL_ARGS or <ealargs> of flowvane_cfg.xml"});
    }
    // mPortId is set only after the lookup succeeds; every call that follows addresses the port
    // through it.
    mPortId = port;
    mDeviceInfo = rte_eth_dev_info{};
    const int info = rte_eth_dev_info_get(port, &mDeviceInfo);
    if (info != 0) DPDKFatal("rte_eth_dev_info_get failed. Return code: " + std::to_string(info));
  }
  mLinkInfo = rte_eth_link{};
  mPreviousStats = rte_eth_stats{};
  // Virtual devices have no NUMA node: their pools may come from anywhere.
  const int socket = rte_eth_dev_socket_id(getPortId()) < 0 ? SOCKET_ID_ANY : getNumaNode();
  // The stack's pool is named after the port type and number, so ports and types never share a
  // name.
  mPacketBufferFactory = std::make_unique<PacketBufferFactory_DPDK>(
      "StackPool-" + typeName() + "-" + std::to_string(mPortId), socket, settings.stackPoolSize);
  if (GetDebugCaptureEnabled()) openDebugCapture();

  // VLAN stripping and insertion stay off regardless of what the device offers, so trunk tags are
  // handled in software; the checksum flags follow the device's capabilities.
  mIsTrunk = isTrunk();
  mRxVLANStrip = false;
  mRxIPv4Checksum = (mDeviceInfo.rx_offload_capa & RTE_ETH_RX_OFFLOAD_IPV4_CKSUM) != 0;
  mRxUDPChecksum = (mDeviceInfo.rx_offload_capa & RTE_ETH_RX_OFFLOAD_UDP_CKSUM) != 0;
  mRxTCPChecksum = (mDeviceInfo.rx_offload_capa & RTE_ETH_RX_OFFLOAD_TCP_CKSUM) != 0;
  mTxVLANInsert = false;
  mTxIPv4Checksum = (mDeviceInfo.tx_offload_capa & RTE_ETH_TX_OFFLOAD_IPV4_CKSUM) != 0;
  mTxUDPChecksum = (mDeviceInfo.tx_offload_capa & RTE_ETH_TX_OFFLOAD_UDP_CKSUM) != 0;
  mTxTCPChecksum = (mDeviceInfo.tx_offload_capa & RTE_ETH_TX_OFFLOAD_TCP_CKSUM) != 0;
  logCapabilities();
  // With insertion off, a trunk's stack buffers are given room for a tag, which
  // send_with_trunk_tag splices in for each send.
  if (mIsTrunk && !mTxVLANInsert) mPacketBufferFactory->setVLANRoom(true);

  // The queues must exist before configurePort, which counts them and hands each receive queue's
  // pool to rte_eth_rx_queue_setup.
  createQueues(socket);
  configurePort();

  mLinkInfo = GetLinkInfoFast(getPortId());
  rte_flow_error error{};
  // Rules are flushed before any are added here; a failed flush only logs a warning.
  if (rte_flow_flush(getPortId(), &error) != 0) {
    FV_LOG(WARNING) << "rte_flow_flush failed. flow_error=" << FlowError(error);
  }
  if (mIsTrunk) {
    const uint32_t queues = static_cast<uint32_t>(mDPDKRxQueues.size());
    // Interface i gets VLAN i + 2 + offset on queue i % queues. With 3 interfaces, 2 queues and
    // offset 0, VLAN 2 goes to queue 0, VLAN 3 to queue 1 and VLAN 4 to queue 0. The queues != 0
    // test prevents a modulo by zero.
    for (uint32_t i = 0; i < getInterfaceCount() && queues != 0; ++i) {
      addRxFlowEntry_VLAN(static_cast<uint16_t>(i % queues), static_cast<uint16_t>(i + 2 + getInterfaceOffset()));
    }
  }
}

// The port keeps running and its pools stay: buffers of them may still sit in NIC
// rings. Rules left on the NIC are flushed by the next construction on the port.
PhysicalInterfaceImpl_DPDK::~PhysicalInterfaceImpl_DPDK() {
  // Threads are released before the queue objects they used.
  mThreads.clear();
  mDPDKTxQueues.clear();
  mDPDKRxQueues.clear();
  mDebugCapture.reset();
}

std::string PhysicalInterfaceImpl_DPDK::typeName() const {
  if (getInterfaceType() == 0) return "trunk";
  if (getInterfaceType() == 1) return "nontrunk";
  return "unknown";
}

void PhysicalInterfaceImpl_DPDK::openDebugCapture() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The name holds the local time to the second, the port type and the port number counted from 1,
  // so port 0 of a non-trunk ends in "_nontrunk-1.pcap".
  const std::string path = CapturePath() + "/" + "DEBUG" + "_" + std::to_string(local.tm_year + 1900) + "-" +
                           TwoDigits(local.tm_mon + 1) + "-" + TwoDigits(local.tm_mday) + "_" +
                           TwoDigits(local.tm_hour) + ":" + TwoDigits(local.tm_min) + ":" +
                           TwoDigits(local.tm_sec) + "_" + typeName() + "-" + std::to_string(mPortId + 1) + ".pcap";
  FV_LOG(CRITICAL) << "Creating debug capture: " << path;
  mDebugCapture = std::make_unique<PCAPWriter>(path, GetDPDKSettings().captureBufferSize);
}

void PhysicalInterfaceImpl_DPDK::logCapabilities() const {
  FV_LOG(INFO) << " === PhysicalInterface: " << getName() << " ==="
               << "\n          Network Interface: " << getNetworkInterfaceName()
               << "\n          Driver: " << (mDeviceInfo.driver_name ? mDeviceInfo.driver_name : "")
               << "\n          Capabilities: "
               << "\n           * Rx VLAN stripping: " << mRxVLANStrip
               << "\n           * Rx IPv4 checksum : " << mRxIPv4Checksum
               << "\n           * Rx UDP checksum  : " << mRxUDPChecksum
               << "\n           * Rx TCP checksum  : " << mRxTCPChecksum
               << "\n           * Tx VLAN insertion: " << mTxVLANInsert
               << "\n           * Tx IPv4 checksum : " << mTxIPv4Checksum
               << "\n           * Tx UDP checksum  : " << mTxUDPChecksum
               << "\n           * Tx TCP checksum  : " << mTxTCPChecksum
               << "\n           * Min Rx Descriptors: " << mDeviceInfo.rx_desc_lim.nb_min
               << "\n           * Max Rx Descriptors: " << mDeviceInfo.rx_desc_lim.nb_max
               << "\n           * Alignment Rx Descriptors: " << mDeviceInfo.rx_desc_lim.nb_align << "\n";
}

void PhysicalInterfaceImpl_DPDK::createQueues(int socket) {
  const DPDKSettings& settings = GetDPDKSettings();
  const PortLocalCPUConfig& plan = getPortLocalCPUConfig();
  for (uint32_t q = 0; q < plan.txcores.size(); ++q) {
    auto queue = std::make_unique<TxQueue_DPDK>();
    queue->setup(getPortId(), q, CreatePool(PoolName(mPortId, ".tx", q), settings.txPoolSize, socket,
                                                    "FLOWVANE_DPDK_TX_POOL", "txpoolsize"), mTxVLANInsert);
    // Each transmit queue shares mStopping, which join_threads sets so that a stuck flush gives
    // up.
    queue->setStopFlag(&mStopping);
    mDPDKTxQueues.push_back(std::move(queue));
  }
  for (uint32_t q = 0; q < plan.rxcores.size(); ++q) {
    auto queue = std::make_unique<RxQueue_DPDK>();
    queue->setup(getPortId(), q, CreatePool(PoolName(mPortId, ".rx", q), settings.rxPoolSize, socket,
                                                    "FLOWVANE_DPDK_RX_POOL", "rxpoolsize"), mIsTrunk,
                 getInterfaceCount(), getInterfaceOffset(), mRxVLANStrip);
    mDPDKRxQueues.push_back(std::move(queue));
  }
}

void PhysicalInterfaceImpl_DPDK::configurePort() {
  const uint16_t port = getPortId();
  // A device that cannot take the largest frame runs at its own maximum.
  // The device's limit is its largest MTU and its largest frame less the overhead
  // that DPDK counts on top of an MTU.
  const uint32_t overhead = (mDeviceInfo.max_mtu != UINT16_MAX && mDeviceInfo.max_rx_pktlen > mDeviceInfo.max_mtu)
                                ? mDeviceInfo.max_rx_pktlen - mDeviceInfo.max_mtu
                                : RTE_ETHER_HDR_LEN + RTE_ETHER_CRC_LEN;
  // A max_mtu of 0 counts as unreported, so the limit starts at kMTU and only the frame length can
  // lower it.
  uint32_t limit = mDeviceInfo.max_mtu != 0 ? mDeviceInfo.max_mtu : kMTU;
  if (mDeviceInfo.max_rx_pktlen > overhead) limit = std::min(limit, mDeviceInfo.max_rx_pktlen - overhead);
  mConfiguredMTU = kMTU;
  // The MTU is only ever lowered below kMTU, never raised above it.
  if (limit < kMTU) {
    mConfiguredMTU = limit;
    FV_LOG(INFO) << getName() << ": the device's largest MTU is " << limit << "; using it instead of " << kMTU;
  }
  rte_eth_conf conf{};
  conf.rxmode.mtu = mConfiguredMTU;
  if (mIsTrunk && mRxVLANStrip) conf.rxmode.offloads |= RTE_ETH_RX_OFFLOAD_VLAN_STRIP;
  if (mIsTrunk && mTxVLANInsert) conf.txmode.offloads |= RTE_ETH_TX_OFFLOAD_VLAN_INSERT;
  const uint16_t rxQueues = static_cast<uint16_t>(mDPDKRxQueues.size());
  const uint16_t txQueues = static_cast<uint16_t>(mDPDKTxQueues.size());
  // The queue counts come from the queue objects already created, one per planned core.
  if (rte_eth_dev_configure(port, rxQueues, txQueues, &conf) < 0) {
    DPDKFatal("rte_eth_dev_configure failed. Error: " + DPDKErrorText());
  }
  for (uint16_t q = 0; q < rxQueues; ++q) {
    // Each queue gets kDescriptors descriptors on the port's own socket, with the driver's default
    // queue configuration.
    const int result = rte_eth_rx_queue_setup(port, q, kDescriptors, rte_eth_dev_socket_id(port), nullptr,
                                              mDPDKRxQueues[q]->getPool());
    if (result < 0) DPDKFatal("rte_eth_rx_queue_setup failed. Return code: " + std::to_string(result));
  }
  for (uint16_t q = 0; q < txQueues; ++q) {
    const int result = rte_eth_tx_queue_setup(port, q, kDescriptors, rte_eth_dev_socket_id(port), nullptr);
    if (result < 0) DPDKFatal("rte_eth_tx_queue_setup failed. Return code: " + std::to_string(result));
  }
  // The MTU and promiscuous mode are set before the start as well as after it.
  setMTU(mConfiguredMTU);
  rte_eth_promiscuous_enable(port);
  const int started = rte_eth_dev_start(port);
  if (started < 0) DPDKFatal("rte_eth_dev_start failed. Return code: " + std::to_string(started));
  // Some drivers forget both over a start.
  setMTU(mConfiguredMTU);
  rte_eth_promiscuous_enable(port);
}

void PhysicalInterfaceImpl_DPDK::setMTU(unsigned mtu) {
  // The outcome is only logged: a failure leaves the device's MTU as it was, and construction goes
  // on.
  const int code = rte_eth_dev_set_mtu(getPortId(), static_cast<uint16_t>(mtu));
  switch (code) {
    case 0: FV_LOG(INFO) << getName() << ": Succesfully changed MTU to " << mtu; break;
    case -95: FV_LOG(INFO) << getName() << ": Failed to set MTU: operation is not supported."; break;
    case -22: FV_LOG(INFO) << getName() << ": Failed to set MTU: invalid MTU value: " << mtu; break;
    case -19: FV_LOG(INFO) << getName() << ": Failed to set MTU: invalid port id: " << mPortId; break;
    case -16: FV_LOG(INFO) << getName() << ": Failed to set MTU: operation is not allowed when the port is running."; break;
    default: FV_LOG(INFO) << getName() << ": Failed to set MTU: unknown error: " << code; break;
  }
}

unsigned PhysicalInterfaceImpl_DPDK::getMTU() const {
  uint16_t mtu = 0;
  // Unlike setMTU, a failed query is fatal.
  const int code = rte_eth_dev_get_mtu(getPortId(), &mtu);
  if (code != 0) DPDKFatal("rte_eth_dev_get_mtu failed. Return code: " + std::to_string(code));
  return mtu;
}

rte_eth_link PhysicalInterfaceImpl_DPDK::GetLinkInfoFast(uint16_t port) {
  rte_eth_link link{};
  {
    std::lock_guard<std::mutex> guard(GetDPDKControlMutex());
    // The nowait form returns the link state the driver has now, without waiting for it to settle.
    rte_eth_link_get_nowait(port, &link);
  }
  // The thread name is looked up only when trace logging is on, which keeps the lookup out of the
  // normal path.
  if (Logging::Detail::IsAllowed(Logging::LogLevel::TRACE)) {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    FV_LOG(TRACE) << "GetLinkInfoFast dpdk_port_index=" << port << " threadid=" << name
                  << " link_info.speed=" << link.link_speed << " link_info.status=" << (link.link_status ? 1 : 0);
  }
  return link;
}

int PhysicalInterfaceImpl_DPDK::getLinkStatus() const {
  // Returns 0 for a link that is up and 1 for one that is down, and caches the result in
  // mLinkInfo.
  mLinkInfo = GetLinkInfoFast(getPortId());
  return mLinkInfo.link_status ? 0 : 1;
}

uint64_t PhysicalInterfaceImpl_DPDK::getLinkSpeed() const {
  // A configured speed in Mb/s overrides the NIC's figure; for example, 25000 gives 25,000,000,000
  // bits per second.
  if (const uint64_t configured = GetDPDKSettings().linkSpeedMbps) return configured * 1000000ull;
  mLinkInfo = GetLinkInfoFast(getPortId());
  // A speed of zero or unknown is taken as 100 Gb/s, which then caps start's token rate.
  if (mLinkInfo.link_speed == 0 || mLinkInfo.link_speed == RTE_ETH_SPEED_NUM_UNKNOWN) {
    FV_LOG(INFO) << getName() << ": Couldn't get link speed from the NIC. Assuming 100G.";
    return 100000000000ull;
  }
  return static_cast<uint64_t>(mLinkInfo.link_speed) * 1000000ull;
}

MACAddress PhysicalInterfaceImpl_DPDK::getMAC() const {
  rte_ether_addr address{};
  rte_eth_macaddr_get(getPortId(), &address);
  MACAddress::Bytes bytes;
  std::copy(address.addr_bytes, address.addr_bytes + 6, bytes.begin());
  return MACAddress(bytes);
}

void PhysicalInterfaceImpl_DPDK::flush(uint32_t queue, TxSnapshot& snapshot) {
  // These forwarding hooks pass the capture's raw pointer, which is null when no debug capture was
  // opened.
  mDPDKTxQueues[queue]->flush(snapshot, mDebugCapture.get());
}

void PhysicalInterfaceImpl_DPDK::do_receive_batch(uint32_t queue, RxBatch& batch, RxSnapshot& snapshot, TimePoint) {
  mDPDKRxQueues[queue]->do_receive_batch(batch, snapshot, mDebugCapture.get());
}

void PhysicalInterfaceImpl_DPDK::do_send_later_stack(TxLock& lock, uint32_t queue, Stack::Packet& packet, int vlan,
                                                     TxSnapshot& snapshot, TimePoint) {
  mDPDKTxQueues[queue]->send_later_stack(lock, packet, vlan, mDebugCapture.get(), snapshot);
}

void PhysicalInterfaceImpl_DPDK::do_send_later(TxLock& lock, uint32_t queue, TxPacket& packet, TxSnapshot& snapshot,
                                               TimePoint) {
  mDPDKTxQueues[queue]->send_later(lock, packet, snapshot, mDebugCapture.get());
}

void PhysicalInterfaceImpl_DPDK::do_send_later_n(TxLock& lock, uint32_t queue, TxPacket& packet,
                                                 TxSnapshot& snapshot, TimePoint) {
  mDPDKTxQueues[queue]->send_later_n(lock, packet, snapshot, mDebugCapture.get());
}

void PhysicalInterfaceImpl_DPDK::get_nic_stats(RxSnapshot& rx, TxSnapshot& tx) {
  rte_eth_stats stats{};
  rte_eth_stats_get(getPortId(), &stats);
  // Each figure is the change since the previous call. mPreviousStats starts zeroed, so the first
  // call reports the port's counters as they stand.
  rx.mNICFrames = stats.ipackets - mPreviousStats.ipackets;
  rx.mNICMissed = stats.imissed - mPreviousStats.imissed;
  rx.mNICErrors = stats.ierrors - mPreviousStats.ierrors;
  tx.mNICFrames = stats.opackets - mPreviousStats.opackets;
  tx.mNICErrors = stats.oerrors - mPreviousStats.oerrors;
  mPreviousStats = stats;
}

// A run that the base class claims at once must fit in the ring's largest claim.
static_assert(TxFrameRing_DPDK::kMaxClaimed >= PhysicalInterfaceImpl::kMaxClaimed, "a whole run fits the ring's claim");

unsigned PhysicalInterfaceImpl_DPDK::do_claim_frame_buffers(TxLock&, uint32_t queue, const TxPacket& frame,
                                                            uint64_t key, uint8_t** buffers, unsigned count) {
  return mDPDKTxQueues[queue]->claim_frame_buffers(frame, key, buffers, count);
}

void PhysicalInterfaceImpl_DPDK::send_claimed(TxLock& lock, uint32_t queue, unsigned count, TxSnapshot& snapshot,
                                              TimePoint) {
  mDPDKTxQueues[queue]->send_claimed(lock, count, snapshot, mDebugCapture.get());
}

void PhysicalInterfaceImpl_DPDK::do_prepare_frame_buffers(uint32_t queue) {
  // A queue number with no queue object is ignored.
  if (queue < mDPDKTxQueues.size()) mDPDKTxQueues[queue]->getFrameRing().prepare();
}

void PhysicalInterfaceImpl_DPDK::launch_thread(ThreadEntry entry, void* argument, int core, uint32_t queue,
                                               TimePoint start) {
  // The thread's lambda copies the entry, argument, core, queue and start time, so it does not
  // depend on the caller's locals.
  mThreads.emplace_back([entry, argument, core, queue, start] {
    // The thread is unregistered only if its registration succeeded.
    const bool registered = RegisterDPDKThread();  // the frame rings' pools cache for it
    entry(argument, core, queue, start);
    if (registered) UnregisterDPDKThread();
  });
}

void PhysicalInterfaceImpl_DPDK::join_threads() {
  // The flag is stored with release order before any join, so the queues see it while the threads
  // wind down.
  mStopping.store(true, std::memory_order_release);  // a flush stuck on a dead link gives up
  for (std::thread& thread : mThreads) {
    if (thread.joinable()) thread.join();
  }
}

void PhysicalInterfaceImpl_DPDK::registerFlowvanePort(uint16_t queue, const MACAddress& mac) {
  // Only non-trunk ports steer by MAC address; trunk steering is set up by VLAN at construction.
  if (isNonTrunk()) addRxFlowEntry_MAC(queue, mac);
}

void PhysicalInterfaceImpl_DPDK::unregisterFlowvanePort(uint16_t queue, const MACAddress& mac) {
  if (isNonTrunk()) removeRxFlowEntry_MAC(queue, mac);
}

void PhysicalInterfaceImpl_DPDK::addRxFlowEntry_MAC(uint16_t queue, const MACAddress& mac) {
  // With a single receive queue every frame arrives there anyway, so no rule is needed.
  if (mDPDKRxQueues.size() < 2) {
    FV_LOG(INFO) << "We don't need to create a flow rule for " << mac << " because we have only one Rx Queue.";
    return;
  }
  FV_LOG(INFO) << "PhysicalInterfaceImpl_DPDK: add flow entry: mac=" << mac << " rx_queue_id=" << queue;
  // The lambda builds the rule for an address; add returns false when the address is already in
  // mMACFlows, which is then only logged.
  const bool first = mMACFlows.add(mac, [&]() -> rte_flow* {
    rte_flow_item_eth spec{};
    std::copy(mac.bytes().begin(), mac.bytes().end(), spec.hdr.dst_addr.addr_bytes);
    rte_flow_item_eth mask{};
    // An all-ones mask on the destination address alone makes the rule an exact match on that
    // address.
    std::fill(mask.hdr.dst_addr.addr_bytes, mask.hdr.dst_addr.addr_bytes + 6, 0xFF);
    const QueueRule rule(RTE_FLOW_ITEM_TYPE_ETH, &spec, &mask, queue);

    rte_flow_error error{};
    uint64_t start = Ticks();
    // Validating first means a rule the device rejects is never created; each step's cost is
    // logged in cycles.
    const int valid = rte_flow_validate(getPortId(), &kIngress, rule.pattern, rule.actions, &error);
    uint64_t cycles = Ticks() - start;
    FV_LOG(INFO) << "PhysicalInterfaceImpl_DPDK::addRxFlowEntry_MAC: rte_flow_validate cost: " << cycles
                 << " cycles => " << NanosecondsOf(cycles) << " ns";
    if (valid != 0) {
      FV_LOG(ERROR) << "PhysicalInterfaceImpl_DPDK::addRxFlowvanePort: validation failed. flow_error="
                    << FlowError(error);
      // A failed validation returns null in place of a rule.
      return nullptr;
    }
    error = rte_flow_error{};
    start = Ticks();
    rte_flow* flow = rte_flow_create(getPortId(), &kIngress, rule.pattern, rule.actions, &error);
    cycles = Ticks() - start;
    FV_LOG(INFO) << "PhysicalInterfaceImpl_DPDK::addRxFlowEntry_MAC: rte_flow_create cost: " << cycles
                 << " cycles => " << NanosecondsOf(cycles) << " ns";
    if (!flow) {
      FV_LOG(ERROR) << "PhysicalInterfaceImpl_DPDK::addRxFlowvanePort: ERROR. flow_info.mFlow=" << flow
                    << " mac=" << mac << " rx_queue_id=" << queue;
    } else {
      FV_LOG(TRACE) << "PhysicalInterfaceImpl_DPDK::addRxFlowvanePort: SUCCEEDED. flow_info.mFlow=" << flow
                    << " mac=" << mac << " rx_queue_id=" << queue;
    }
    return flow;
  });
  if (!first) FV_LOG(INFO) << "PhysicalInterfaceImpl_DPDK::addRxFlowvanePort: already exists: " << mac;
}

void PhysicalInterfaceImpl_DPDK::removeRxFlowEntry_MAC(uint16_t, const MACAddress& mac) {
  if (mDPDKRxQueues.size() < 2) {
    FV_LOG(INFO) << "We don't need to remove a flow rule for " << mac << " because we have only one Rx Queue.";
    return;
  }
  int remaining = 0;
  // The callback destroys a rule on the port, logging any error and the time it took; remaining
  // receives the number of registrations of the address still left.
  const auto removal = mMACFlows.remove(
      mac,
      [&](rte_flow* flow) {
        rte_flow_error error{};
        const uint64_t start = Ticks();
        if (rte_flow_destroy(getPortId(), flow, &error) != 0) {
          FV_LOG(ERROR) << "PhysicalInterfaceImpl_DPDK::removeRxFlowvanePort: flow_error: " << FlowError(error);
        }
        const uint64_t cycles = Ticks() - start;
        FV_LOG(INFO) << "PhysicalInterfaceImpl_DPDK::removeRxFlowEntry_MAC: rte_flow_destroy cost: " << cycles
                     << " cycles => " << NanosecondsOf(cycles) << " ns";
      },
      remaining);
  // Unknown means the address was never registered; Shared means other registrations of it remain.
  if (removal == MACFlowRules::Removal::Unknown) {
    FV_LOG(WARNING) << "PhysicalInterfaceImpl_DPDK::removeRxFlowvanePort: not found for mac=" << mac;
  } else if (removal == MACFlowRules::Removal::Shared) {
    FV_LOG(TRACE) << "PhysicalInterfaceImpl_DPDK::removeRxFlowvanePort: removing one of multiple. mac=" << mac
                  << " new_count=" << remaining;
  }
}

void PhysicalInterfaceImpl_DPDK::addRxFlowEntry_VLAN(uint16_t queue, uint16_t vlan) {
  // VLANs start at 2, which matches the i + 2 numbering used at construction.
  assert(vlan >= 2 && "vlan_id >= 2");
  if (mDPDKRxQueues.size() < 2) {
    FV_LOG(INFO) << "We don't need to add a flow rule for VLAN " << vlan << " because we have only one Rx Queue.";
    return;
  }
  const bool first = mVLANFlows.add(vlan, [&]() -> rte_flow* {
    rte_flow_item_vlan spec{};
    // Only the 12-bit VLAN ID is matched, in network byte order: VLAN 5 gives TCI 0x0005, and the
    // 0x0FFF mask ignores the priority and DEI bits.
    spec.hdr.vlan_tci = rte_cpu_to_be_16(vlan & 0x0FFF);
    rte_flow_item_vlan mask{};
    mask.hdr.vlan_tci = rte_cpu_to_be_16(0x0FFF);
    const QueueRule rule(RTE_FLOW_ITEM_TYPE_VLAN, &spec, &mask, queue);

    rte_flow_error error{};
    if (rte_flow_validate(getPortId(), &kIngress, rule.pattern, rule.actions, &error) != 0) {
      FV_LOG(ERROR) << "PhysicalInterfaceImpl_DPDK::addRxFlowEntry_VLAN: validation failed. flow_error="
                    << FlowError(error);
      return nullptr;
    }
    error = rte_flow_error{};
    rte_flow* flow = rte_flow_create(getPortId(), &kIngress, rule.pattern, rule.actions, &error);
    if (!flow) {
      FV_LOG(ERROR) << "PhysicalInterfaceImpl_DPDK::addRxFlowEntry_VLAN: ERROR. flow_info.mFlow=" << flow
                    << " vlan_id=" << vlan << " rx_queue_id=" << queue;
    } else {
      FV_LOG(TRACE) << "PhysicalInterfaceImpl_DPDK::addRxFlowEntry_VLAN: SUCCEEDED. flow_info.mFlow=" << flow
                    << " vlan_id=" << vlan << " rx_queue_id=" << queue;
    }
    return flow;
  });
  if (!first) FV_LOG(INFO) << "PhysicalInterfaceImpl_DPDK::addRxFlowvanePort: already exists: " << vlan;
}

void PhysicalInterfaceImpl_DPDK::removeRxFlowEntry_VLAN(uint16_t, uint16_t vlan) {
  if (mDPDKRxQueues.size() < 2) {
    FV_LOG(INFO) << "We don't need to remove a flow rule for VLAN " << vlan << " because we have only one Rx Queue.";
    return;
  }
  int remaining = 0;
  // As with MAC rules, remaining receives the number of registrations of the VLAN still left after
  // this one.
  const auto removal = mVLANFlows.remove(
      vlan,
      [&](rte_flow* flow) {
        rte_flow_error error{};
        if (rte_flow_destroy(getPortId(), flow, &error) != 0) {
          FV_LOG(ERROR) << "::removeRxFlowEntry_VLAN: flow_error: " << FlowError(error);
        }
      },
      remaining);
  // An unknown VLAN is logged as an error, where an unknown MAC address is only a warning.
  if (removal == VLANFlowRules::Removal::Unknown) {
    FV_LOG(ERROR) << "PhysicalInterfaceImpl_DPDK::removeRxFlowEntry_VLAN: not found for vlan_id=" << vlan;
  } else if (removal == VLANFlowRules::Removal::Shared) {
    FV_LOG(INFO) << "PhysicalInterfaceImpl_DPDK::removeRxFlowEntry_VLAN: removing one of multiple. vlan_id=" << vlan
                 << " new_count=" << remaining;
  }
}

}  // namespace Calverin
