#pragma once

#include <Calverin/Engine/FlowvaneInterface.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/FlowvaneServer.h>
#include <Calverin/IPv4Address.h>
#include <Calverin/Controllers/IPv4Controller.h>
#include <Calverin/Controllers/IPv6Controller.h>
#include <Calverin/MACAddress.h>
#include <Calverin/RPC/ServerObjectInterface.h>

#include <SoftwarePair.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace Calverin {
namespace Testing {

// A port server on the two software interfaces (virtual0 and virtual1 back to back, packet
// threads unpinned), without RPC clients; the ports a test makes go at its end.
class PortsFixture : public ::testing::Test {
 protected:
  explicit PortsFixture(const std::string& tag)
      : mPath(std::filesystem::temp_directory_path() / ("fv-" + tag + "-" + std::to_string(::getpid()))) {
    SetUpSoftwarePair(mServer, mPath);
  }
  ~PortsFixture() override {
    for (const RPC::RemoteId& id : mPorts) {
      if (auto* port = dynamic_cast<FlowvanePortController*>(RPC::ServerObjectInterface::FindInterfaceById(id)))
        port->destroy();
    }
    mServer.shutdown();
    std::filesystem::remove_all(mPath);
  }

  FlowvanePortController& makePort(const std::string& interface, const std::string& name) {
    FlowvanePortController& port = FlowvanePortController::Create(FlowvaneInterface::GetByName(interface), name);
    mPorts.push_back(port.getRemoteId());
    return port;
  }

  // A port with a MAC of its own (02:00:00:00:17:0<n>, n the ports made so far) and IPv4 at
  // address/24, gateway 0.0.0.0.
  IPv4Controller& makeIPv4Host(const std::string& interface, const std::string& name, const char* address) {
    FlowvanePortController& port = makePort(interface, name);
    port.setMac(MACAddress::FromString("02:00:00:00:17:0" + std::to_string(mPorts.size())));
    IPv4Controller& ipv4 = IPv4Controller::Create(port);
    ipv4.setIP(IPv4Address::FromString(address));
    ipv4.setNetmask(IPv4Address(255, 255, 255, 0));
    return ipv4;
  }

  // A port with the given MAC and its IPv6 layer (link-local address from the MAC).
  IPv6Controller& makeIPv6Host(const std::string& interface, const std::string& name, const char* mac) {
    FlowvanePortController& port = makePort(interface, name);
    port.setMac(MACAddress::FromString(mac));
    return IPv6Controller::Create(port);
  }

  std::filesystem::path mPath;
  FlowvaneServer mServer;
  std::vector<RPC::RemoteId> mPorts;
};

}  // namespace Testing
}  // namespace Calverin
