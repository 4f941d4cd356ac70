#pragma once

#include <Calverin/Engine/PacketInfo.h>
#include <Calverin/Engine/RxPacket.h>
#include <Calverin/Engine/RxPacketGroup.h>

#include "../engine/TestFrames.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace Calverin {
namespace Testing {

// An IPv4 UDP frame 10.0.0.1:source -> 10.0.0.2:destination padded to `size`.
inline Bytes Udp4(unsigned source, unsigned destination, size_t size = 64, bool multicast = false) {
  Bytes f = Ethernet(multicast, {0x0800});
  AppendIPv4(f, 17);
  AppendUDP(f, source, destination);
  Pad(f, size);
  return f;
}

inline RxPacket Entry(const Bytes& frame, int64_t receiveTime = 0) {
  RxPacket p;
  p.mData = frame.data();
  p.mLength = static_cast<uint32_t>(frame.size());
  p.mPacketInfo = ClassifyFrame(frame.data(), p.mLength);
  p.mReceiveTime = receiveTime;
  return p;
}

// A fresh directory below /tmp, removed with its files when the object goes.
class TempDirectory {
 public:
  TempDirectory() {
    char pattern[] = "/tmp/fv-analysis-XXXXXX";
    mPath = ::mkdtemp(pattern);
  }
  ~TempDirectory() { std::system(("rm -rf '" + mPath + "'").c_str()); }
  const std::string& path() const { return mPath; }

 private:
  std::string mPath;
};

// The receive time the trigger tests run at (ns since the epoch), and a time point of it.
constexpr int64_t kNow = 1700000000000000000;
inline std::chrono::system_clock::time_point At(int64_t ns) {
  return std::chrono::system_clock::time_point(std::chrono::nanoseconds(ns));
}

}  // namespace Testing
}  // namespace Calverin
