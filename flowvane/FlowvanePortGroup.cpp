/*
 * Distributes each batch of received frames among the FlowvanePortImpl objects of one group.
 * Unicast frames are hashed by destination MAC to one of 128 bucket values, and only the ports
 * whose own MAC hashes to that bucket see them. Multicast frames are first looked up in the
 * group's RxAddressIndex. If no frame hits, every port sees the whole batch; otherwise each frame
 * is offered only to the ports the index lists for it, or to all ports when its own lookup misses.
 */
#include <Calverin/Engine/FlowvanePortGroup.h>

#include <Calverin/Engine/Crc32c.h>
#include <Calverin/Engine/EraseListed.h>
#include <Calverin/Engine/FlowvanePortImpl.h>

#include <algorithm>
#include <cassert>
#include <cstring>

namespace Calverin {

// Computes a CRC32C chained over bytes 0-3 and then bytes 4-5 of a MAC, keeping the low 7 bits, so
// results run from 0 to 127.
uint32_t FlowvanePortGroup::BucketOf(const uint8_t* mac) { return Crc32c(Crc32c(0, mac, 4), mac + 4, 2) & 0x7F; }

void FlowvanePortGroup::HashBucket::add_port(FlowvanePortImpl& port) {
  assert(std::find(mFlowvanePorts.begin(), mFlowvanePorts.end(), &port) == mFlowvanePorts.end() &&
         "std::find(mFlowvanePorts.begin(), mFlowvanePorts.end(), &port) == mFlowvanePorts.end()");
  mFlowvanePorts.push_back(&port);
}

void FlowvanePortGroup::HashBucket::remove_port(FlowvanePortImpl& port) {
  EraseListed(mFlowvanePorts, &port);
}

namespace {

uint32_t BucketOfPort(const FlowvanePortImpl& port) {
  const uint64_t mac = port.getFastMAC();
  uint8_t bytes[6];
  // Ports keep their MAC in the first six bytes of a uint64 (see setMac), so copying those bytes
  // back gives the same byte order as a frame's destination field.
  std::memcpy(bytes, &mac, 6);
  return FlowvanePortGroup::BucketOf(bytes);
}

}  // namespace

void FlowvanePortGroup::add_port(RxLock&, FlowvanePortImpl& port) {
  mBuckets[BucketOfPort(port)].add_port(port);
  assert(std::find(mFlowvanePorts.begin(), mFlowvanePorts.end(), &port) == mFlowvanePorts.end());
  mFlowvanePorts.push_back(&port);
  // Joining the group also registers the port's addresses in the group's index; remove_port
  // detaches them first.
  port.attach_index(mIndex);
}

void FlowvanePortGroup::remove_port(RxLock&, FlowvanePortImpl& port) {
  port.detach_index();
  mBuckets[BucketOfPort(port)].remove_port(port);
  EraseListed(mFlowvanePorts, &port);
}

void FlowvanePortGroup::process_unicast(const RxPacketGroup& group, TimePoint now) {
  for (const RxPacket& entry : group) {
    // Frames too short to hold a destination MAC are skipped.
    if (entry.mLength < 6) continue;
    HashBucket& bucket = mBuckets[BucketOf(entry.mData)];
    // A bucket is recorded only when its batch gains its first frame, so each bucket is processed
    // once per call.
    if (bucket.mGroup.empty()) mTouched.push_back(&bucket);
    bucket.mGroup.add(entry);
  }
  for (HashBucket* bucket : mTouched) {
    for (FlowvanePortImpl* port : bucket->mFlowvanePorts) {
      FlowvanePortImpl::Lock lock(*port);
      port->process_unicast(lock, bucket->mGroup, now);
    }
    // Resetting leaves the bucket's batch empty for the next call, which the emptiness test above
    // relies on.
    bucket->mGroup.reset();
  }
  mTouched.clear();
}

void FlowvanePortGroup::process_multicast(const RxPacketGroup& group, TimePoint now) {
  std::array<const RxAddressIndex::Ports*, RxPacketGroup::kCapacity> reach;
  bool indexed = false;
  {
    RxAddressIndex::Lock lock(mIndex);
    const RxPacket* entry = group.begin();
    for (uint32_t i = 0; entry != group.end(); ++i, ++entry) {
      reach[i] = mIndex.find(lock, *entry);
      indexed |= reach[i] != nullptr;
    }
    // Offers are gathered while the index lock still protects the port lists that reach points
    // into.
    if (indexed) gather_offers(lock, group, reach);
  }
  if (!indexed) {
    // Nothing here that only some ports want: every port looks at the whole group.
    for (FlowvanePortImpl* port : mFlowvanePorts) {
      FlowvanePortImpl::Lock lock(*port);
      port->process_multicast(lock, group, now);
    }
    return;
  }
  for (FlowvanePortImpl* port : mOfferedTo) {
    FlowvanePortImpl::Lock lock(*port);
    // Each port runs outside the index lock, under its own lock, on the frames gathered for it.
    port->process_offered(lock, now);
  }
  mOfferedTo.clear();
}

// The port lists found stay valid while the index's lock is held.
void FlowvanePortGroup::gather_offers(RxAddressIndex::Lock&, const RxPacketGroup& group,
                                      const std::array<const RxAddressIndex::Ports*, RxPacketGroup::kCapacity>& reach) {
  const auto offer = [this](FlowvanePortImpl* port, const RxPacket& entry) {
    if (port->mOffered.empty()) mOfferedTo.push_back(port);
    port->mOffered.push_back(&entry);
  };
  const RxPacket* entry = group.begin();
  for (uint32_t i = 0; entry != group.end(); ++i, ++entry) {
    // A frame the index does not know goes to every port of the group.
    const std::vector<FlowvanePortImpl*>& ports = reach[i] ? *reach[i] : mFlowvanePorts;
    for (FlowvanePortImpl* port : ports) offer(port, *entry);
  }
}

}  // namespace Calverin
