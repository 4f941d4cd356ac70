/*
 * Shared fixture for the frame tests. It starts a port server on a software pair in a temporary
 * directory for this process, then opens one traffic port with one stream. Its helpers create
 * frames, build the next frame as it would be sent, and take the transmit lock. Teardown destroys
 * the port only if it still exists, then cleans up the session and server and removes the
 * directory.
 */
#pragma once

#include <Calverin/CPUConfig.h>
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Engine/FlowvaneInterface.h>
#include <Calverin/Engine/FlowvanePort.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/FlowvaneServer.h>
#include <Calverin/Controllers/FrameController.h>
#include <Calverin/NodeLocalCPUConfig.h>
#include <Calverin/PortLocalCPUConfig.h>
#include <Calverin/RPC/ClientSession.h>
#include <Calverin/RPC/ServerObjectInterface.h>
#include <Calverin/Controllers/StreamController.h>
#include <Calverin/Engine/Stream.h>
#include <Calverin/Engine/StreamPacket.h>
#include <Calverin/Engine/TxLock.h>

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

using Bytes = std::vector<uint8_t>;

// An untagged IPv4/UDP frame of `size` bytes whose payload counts up from 0.
inline Bytes UdpFrame(size_t size) {
  Bytes b(size, 0);
  const uint8_t header[] = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01, 0x08, 0x00,  // Ethernet
                            0x45, 0, 0, 0, 0, 0, 0, 0, 64, 17, 0, 0, 198, 18, 0, 1, 198, 18, 0, 2,
                            0x30, 0x39, 0x30, 0x3A, 0, 0, 0, 0};
  // Header bytes come first; after them, payload byte i holds i mod 256.
  for (size_t i = 0; i < size; ++i) b[i] = i < sizeof header ? header[i] : static_cast<uint8_t>(i);
  return b;
}

// A port server on the software pair (virtual0 and virtual1 back to back, packet threads
// unpinned) with one traffic port on virtual0 and one stream on it.
class FrameTestBed : public ::testing::Test {
 protected:
  // The directory name carries the process id, so each test process gets its own directory.
  FrameTestBed() : mPath(std::filesystem::temp_directory_path() / ("fv-frame-" + std::to_string(::getpid()))) {
    Testing::SetUpSoftwarePair(mServer, mPath);
    FlowvanePortController& port = FlowvanePortController::Create(FlowvaneInterface::GetByName("virtual0"), "east");
    mPortId = port.getRemoteId();
    mStream = &StreamController::Create(port, mSession);
  }
  ~FrameTestBed() override {
    // The port is looked up by id, so a port that is no longer found is skipped.
    if (auto* port = dynamic_cast<FlowvanePortController*>(RPC::ServerObjectInterface::FindInterfaceById(mPortId)))
      port->destroy();
    mSession.cleanup();
    mServer.shutdown();
    std::filesystem::remove_all(mPath);
  }

  FrameController& makeFrame(size_t size = 100) {
    FrameController& frame = FrameController::Create(*mStream);
    // The bytes go in through the controller, so the usual size checks apply.
    frame.setBytes(UdpFrame(size));
    return frame;
  }

  // The next frame the transmit path would build from the template, as sent.
  static Bytes Build(FrameController& frame, int64_t now = 1000) {
    StreamPacket& packet = frame.getStreamPacket();
    // build_frame advances the tags and any size modifier as a transmit would, and `now` is what
    // the time tag records.
    packet.build_frame(now);
    const TxPacket& tx = packet.getTxPacket();
    return Bytes(tx.getData(), tx.getData() + tx.getSize());
  }


 public:
  // Locks the port's transmit queue. Clock holds this lock across count_frames and closeWindows.
  TxLock lock() {
    FlowvanePort& port = mStream->getFlowvanePort();
    return TxLock(port.getPhysicalInterface(), port.getTxQueueId());
  }


 protected:
  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  std::filesystem::path mPath;
  FlowvaneServer mServer;
  RPC::RemoteId mPortId;
  RPC::ClientSession mSession;
  // Set by the constructor and used by every test and helper.
  StreamController* mStream = nullptr;
};

}  // namespace Testing
}  // namespace Calverin
