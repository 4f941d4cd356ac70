#pragma once

#include <Calverin/CPUConfig.h>
#include <Calverin/Engine/FlowvaneInterface.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/FlowvaneServer.h>
#include <Calverin/NodeLocalCPUConfig.h>
#include <Calverin/PortLocalCPUConfig.h>
#include <Calverin/RPC/ClientSession.h>
#include <Calverin/RPC/ServerObjectInterface.h>

#include <SoftwarePair.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace Calverin {
namespace Testing {

// A port server on the two software interfaces (virtual0 and virtual1 back to back, packet
// threads unpinned), without RPC clients, and one traffic port on virtual0.
class StreamTestBed : public ::testing::Test {
 protected:
  StreamTestBed()
      : mPath(std::filesystem::temp_directory_path() / ("fv-stream-" + std::to_string(::getpid()))) {
    Testing::SetUpSoftwarePair(mServer, mPath);
    FlowvanePortController& port = FlowvanePortController::Create(FlowvaneInterface::GetByName("virtual0"), "east");
    mPortId = port.getRemoteId();
  }
  ~StreamTestBed() override {
    if (auto* port = dynamic_cast<FlowvanePortController*>(RPC::ServerObjectInterface::FindInterfaceById(mPortId)))
      port->destroy();
    mSession.cleanup();
    mServer.shutdown();
    std::filesystem::remove_all(mPath);
  }

  FlowvanePortController& port() {
    return dynamic_cast<FlowvanePortController&>(RPC::ServerObjectInterface::GetInterfaceById(mPortId));
  }

  std::filesystem::path mPath;
  FlowvaneServer mServer;
  RPC::RemoteId mPortId;
  RPC::ClientSession mSession;
};

}  // namespace Testing
}  // namespace Calverin
