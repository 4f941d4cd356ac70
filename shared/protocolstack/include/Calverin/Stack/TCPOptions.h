#pragma once

#include <Calverin/Stack/TCPCongestionAvoidanceAlgorithm.h>

#include <chrono>
#include <cstdint>

namespace Calverin {
namespace Stack {

// The settings of one connection or listening socket. Whoever changes the initial window,
// the window scale or its switch calls updateReceiveWindow().
struct TCPOptions {
  std::uint16_t mLocalPort = 0;
  std::uint8_t mTypeOfService = 0;
  std::uint32_t mFlowLabel = 0;
  std::uint32_t mSlowStartThreshold = 0x400000;
  // 0: not set, counts as 65535.
  std::uint16_t mMaximumSegmentSize = 0;
  TCPCongestionAvoidanceAlgorithm mCongestionAvoidanceAlgorithm = TCPCongestionAvoidanceAlgorithm::SACKWithCubic;
  std::uint32_t mReceiveWindow = 65535u << 7;
  std::uint16_t mInitialWindowSize = 65535;
  std::uint8_t mWindowScale = 7;
  bool mWindowScaleEnabled = true;
  std::chrono::nanoseconds mMaximumSegmentLifetime = std::chrono::seconds(120);
  std::chrono::nanoseconds mMinimumRetransmissionTimeout = std::chrono::milliseconds(200);
  std::chrono::nanoseconds mMaximumRetransmissionTimeout = std::chrono::seconds(60);
  std::uint32_t mMaximumRetransmissions = 15;
  std::uint32_t mDelayedAckThreshold = 10;
  std::chrono::nanoseconds mSnapshotIntervalDuration = std::chrono::seconds(1);
  std::uint64_t mSnapshotBufferLength = 6;

  void updateReceiveWindow() {
    mReceiveWindow = mWindowScaleEnabled ? std::uint32_t(mInitialWindowSize) << mWindowScale : mInitialWindowSize;
  }
};

}  // namespace Stack
}  // namespace Calverin
