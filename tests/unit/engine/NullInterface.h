/*
 * NullInterface is a test back end that reports fixed capabilities: link status 0, a 9000-byte
 * maximum frame, a default MAC and 4095 VLANs. Its receive, flush, statistics and thread hooks do
 * nothing, and its link speed comes from the constructor.
 */
#pragma once

#include <Calverin/Engine/PhysicalInterfaceImpl.h>

#include <cstdint>

namespace Calverin {
namespace Testing {

// A back end without a NIC or threads that drops whatever it is handed; users override the
// sends they want to keep.
class NullInterface : public PhysicalInterfaceImpl {
 public:
  // The link speed is the only value the caller chooses; it is stored and returned unchanged.
  NullInterface(const PortLocalCPUConfig& cpu, const InterfaceDescriptor& descriptor, uint64_t linkSpeed)
      : PhysicalInterfaceImpl(cpu, descriptor), mLinkSpeed(linkSpeed) {}

  int getLinkStatus() const override { return 0; }
  uint64_t getLinkSpeed() const override { return mLinkSpeed; }
  uint32_t getMaximumFrameSize() const override { return 9000; }
  MACAddress getMAC() const override { return MACAddress(); }
  bool getCombineL4ChecksumTxTimestampSupport() const override { return false; }
  uint32_t getNumberOfVLANsSupported() const override { return 4095; }
  void flush(uint32_t, TxSnapshot&) override {}
  void do_receive_batch(uint32_t, RxBatch&, RxSnapshot&, TimePoint) override {}
  // The send overrides discard the packet and leave the snapshot untouched, so no transmit counts
  // appear.
  void do_send_later_stack(TxLock&, uint32_t, Stack::Packet&, int, TxSnapshot&, TimePoint) override {}
  void do_send_later(TxLock&, uint32_t, TxPacket&, TxSnapshot&, TimePoint) override {}
  void do_send_later_n(TxLock&, uint32_t, TxPacket&, TxSnapshot&, TimePoint) override {}
  void get_nic_stats(RxSnapshot&, TxSnapshot&) override {}
  // No thread is launched, so the entry function is never called.
  void launch_thread(ThreadEntry, void*, int, uint32_t, TimePoint) override {}
  void join_threads() override {}

 private:
  uint64_t mLinkSpeed;
};

}  // namespace Testing
}  // namespace Calverin
