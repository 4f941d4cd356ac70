#pragma once

#include <Calverin/Engine/RxAddressIndex.h>
#include <Calverin/Engine/RxPacketGroup.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

namespace Calverin {

class FlowvanePortImpl;
class RxLock;

// The traffic ports of one receive context, in 128 buckets by a hash of
// their MAC, so that a unicast frame is offered only to the ports of its
// destination's bucket, and in an address index, so that a group-addressed
// frame that only some hosts can want is offered only to them. Used only
// under the context's RxLock.
class FlowvanePortGroup {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  struct HashBucket {
    HashBucket() { mFlowvanePorts.reserve(128); }
    void add_port(FlowvanePortImpl& port);
    void remove_port(FlowvanePortImpl& port);
    std::vector<FlowvanePortImpl*> mFlowvanePorts;
    RxPacketGroup mGroup;
  };

  FlowvanePortGroup() {
    mTouched.reserve(32);
    mFlowvanePorts.reserve(128);
    mOfferedTo.reserve(128);
  }

  // The bucket of a MAC given in wire order.
  static uint32_t BucketOf(const uint8_t* mac);

  void add_port(RxLock& lock, FlowvanePortImpl& port);
  void remove_port(RxLock& lock, FlowvanePortImpl& port);
  bool empty() const { return mFlowvanePorts.empty(); }
  const std::vector<FlowvanePortImpl*>& getPorts() const { return mFlowvanePorts; }
  RxAddressIndex& getAddressIndex() { return mIndex; }

  void process_unicast(const RxPacketGroup& group, TimePoint now);
  void process_multicast(const RxPacketGroup& group, TimePoint now);

 private:
  void gather_offers(RxAddressIndex::Lock& lock, const RxPacketGroup& group,
                     const std::array<const RxAddressIndex::Ports*, RxPacketGroup::kCapacity>& reach);

  std::vector<HashBucket*> mTouched;
  std::array<HashBucket, 128> mBuckets;
  std::vector<FlowvanePortImpl*> mFlowvanePorts;
  RxAddressIndex mIndex;
  // Ports with frames in their mOffered list during process_multicast.
  std::vector<FlowvanePortImpl*> mOfferedTo;
};

}  // namespace Calverin
