#pragma once

#include <Calverin/CPUConfig.h>
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Engine/FlowvaneInterface.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/FlowvaneServer.h>
#include <Calverin/NodeLocalCPUConfig.h>
#include <Calverin/Engine/PacketTagFormat.h>
#include <Calverin/PortLocalCPUConfig.h>
#include <Calverin/RPC/ServerObjectInterface.h>
#include <Calverin/Engine/RxPacket.h>
#include <Calverin/Engine/RxPacketGroup.h>
#include <Calverin/Engine/Trigger.h>
#include <Calverin/Controllers/TriggerController.h>

#include <Failures.h>
#include <SoftwarePair.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace Calverin {
namespace Testing {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::system_clock;

inline std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// A frame of `size` zero bytes with its first byte numbered, so that frames differ.
inline Bytes Frame(std::size_t size, std::uint8_t mark = 0) {
  Bytes frame(size, 0);
  if (size) frame[0] = mark;
  return frame;
}

// Writes a time tag that says the frame left `latency` ns before `receivedAt`.
inline void TimeTag(Bytes& frame, int position, std::int64_t receivedAt, std::int64_t latency) {
  PacketTagFormat::WriteTimeTag(frame.data() + frame.size() - position,
                                static_cast<std::uint64_t>((receivedAt - latency) / 10));
}

inline void SequenceTag(Bytes& frame, int position, std::uint64_t counter) {
  PacketTagFormat::WriteSequenceTag(frame.data() + frame.size() - position, counter);
}

// Hands the frames to the trigger as one received group, as a receive thread does.
inline void Receive(Trigger& trigger, const std::vector<Bytes>& frames, std::int64_t at) {
  RxPacketGroup group;
  for (const Bytes& f : frames) group.add(RxPacket{f.data(), static_cast<std::uint32_t>(f.size()), {}, at});
  Trigger::Lock lock(trigger);
  trigger.process_matching_packets(lock, group, Clock::time_point(std::chrono::nanoseconds(at)));
}

// Closes the windows due at `at` without a frame, as an idle receive thread would not.
inline void CloseWindowsAt(Trigger& trigger, std::int64_t at) {
  Trigger::Lock lock(trigger);
  trigger.closeDueWindows(lock, Clock::time_point(std::chrono::nanoseconds(at)));
}

// The start of the trigger's open window.
inline std::int64_t WindowStart(Trigger& trigger) {
  Trigger::Lock lock(trigger);
  return trigger.getIntervalSnapshot(lock).mTimestamp;
}

// The ids of a counter map, in their order.
template <typename Map>
std::vector<int> Ids(const Map& map) {
  std::vector<int> ids;
  for (std::size_t i = 0; i < map.size(); ++i) ids.push_back(static_cast<int>(map.first[i]));
  return ids;
}

// The value under `id`, or -1 when the map lacks it.
template <typename Map>
long ValueOf(const Map& map, int id) {
  for (std::size_t i = 0; i < map.size(); ++i)
    if (static_cast<int>(map.first[i]) == id) return map.second[i];
  return -1;
}

// A port server on the two software interfaces with one port on virtual0, and a capture
// directory of the process (the capture remembers the first one it sees).
class TriggerFixture : public ::testing::Test {
 protected:
  TriggerFixture()
      : mPath(std::filesystem::temp_directory_path() / ("fv-trigger-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(mPath / "capture");
    ::setenv("KQDATACAPTUREPATH", (mPath / "capture").c_str(), 1);
    Testing::SetUpSoftwarePair(mServer, mPath);
    mPort = &FlowvanePortController::Create(FlowvaneInterface::GetByName("virtual0"), "east");
    mPortId = mPort->getRemoteId();
  }
  ~TriggerFixture() override {
    if (RPC::ServerObjectInterface::FindInterfaceById(mPortId)) mPort->destroy();
    mServer.shutdown();
    std::filesystem::remove_all(mPath);
  }

  FlowvanePortController& port() { return *mPort; }

  std::filesystem::path mPath;
  FlowvaneServer mServer;
  FlowvanePortController* mPort = nullptr;
  RPC::RemoteId mPortId;
};

}  // namespace Testing
}  // namespace Calverin
