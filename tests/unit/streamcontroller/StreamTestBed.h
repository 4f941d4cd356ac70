#pragma once

#include <Calverin/CPUConfig.h>
#include <Calverin/FlowvaneInterface.h>
#include <Calverin/FlowvanePortController.h>
#include <Calverin/FlowvaneServer.h>
#include <Calverin/NodeLocalCPUConfig.h>
#include <Calverin/PortLocalCPUConfig.h>
#include <Calverin/RPC/ClientSession.h>
#include <Calverin/RPC/ServerObjectInterface.h>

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
    std::filesystem::create_directories(mPath);
    std::ofstream(mPath / "port_cfg.xml") << "<portconfig>"
                                             "<interface><name>virtual0</name><type>non-trunk</type></interface>"
                                             "<interface><name>virtual1</name><type>non-trunk</type></interface>"
                                             "</portconfig>";
    ::setenv("KQCONFPATH", mPath.c_str(), 1);
    CPUConfig plan;
    plan.mastercore = 5000;  // out of range: the test thread keeps its affinity
    NodeLocalCPUConfig node;
    for (const char* name : {"virtual0", "virtual1"}) {
      PortLocalCPUConfig port;
      port.name = name;
      port.txcores = {-1};
      port.rxcores = {-1};
      node.ports.push_back(port);
    }
    plan.nodes.push_back(node);
    mServer.setupInterfaces(plan);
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
