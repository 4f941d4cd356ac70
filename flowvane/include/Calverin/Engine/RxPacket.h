#pragma once

#include <Calverin/Engine/PacketInfo.h>

#include <cstdint>

namespace Calverin {

// One received frame; its bytes stay in the back end's buffer until the
// next batch of the same queue starts.
struct RxPacket {
  const uint8_t* mData = nullptr;
  uint32_t mLength = 0;
  PacketInfo mPacketInfo;
  int64_t mReceiveTime = 0;  // system clock, nanoseconds
};

}  // namespace Calverin
