#pragma once

#include <Calverin/Engine/RxPacket.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Calverin {
namespace Testing {

using CaptureBytes = std::vector<uint8_t>;

// Frame `number` of `size` bytes: the number in its first four bytes, then a pattern of it.
inline CaptureBytes NumberedFrame(uint32_t number, std::size_t size) {
  CaptureBytes f(size);
  for (std::size_t i = 0; i < size; ++i) f[i] = static_cast<uint8_t>(i < 4 ? number >> (8 * i) : number + i);
  return f;
}

inline RxPacket Received(const CaptureBytes& frame, int64_t receiveTime) {
  RxPacket p;
  p.mData = frame.data();
  p.mLength = static_cast<uint32_t>(frame.size());
  p.mReceiveTime = receiveTime;
  return p;
}

// The file's record of a frame: receive time, four zero bytes, length, then the frame.
inline CaptureBytes Record(const CaptureBytes& frame, int64_t receiveTime) {
  CaptureBytes r(16 + frame.size(), 0);
  for (int i = 0; i < 8; ++i) r[static_cast<std::size_t>(i)] = static_cast<uint8_t>(static_cast<uint64_t>(receiveTime) >> (8 * i));
  for (int i = 0; i < 4; ++i) r[static_cast<std::size_t>(12 + i)] = static_cast<uint8_t>(frame.size() >> (8 * i));
  std::copy(frame.begin(), frame.end(), r.begin() + 16);
  return r;
}

inline CaptureBytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return CaptureBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace Testing
}  // namespace Calverin
