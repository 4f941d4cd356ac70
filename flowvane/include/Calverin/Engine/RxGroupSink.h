#pragma once

#include <chrono>

namespace Calverin {

class RxLock;
class RxPacketGroup;

// Sees every group of received frames that a receive context delivers for
// its traffic interface, with the queue's RxLock held.
class RxGroupSink {
 public:
  virtual ~RxGroupSink() = default;
  // groupIndex is the hash group 0..127, or -1 for frames without flow hash.
  virtual void process_group(RxLock& lock, int groupIndex, const RxPacketGroup& group,
                             bool multicast, std::chrono::system_clock::time_point now) = 0;
};

}  // namespace Calverin
