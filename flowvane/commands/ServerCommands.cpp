/*
 * Answers the server-wide queries and the group port commands. The read-only queries capture a
 * pointer to the FlowvaneServer and call it directly, so that server must outlive its bindings.
 * GetInterfaces walks the physical interfaces and turns each one into a
 * PhysicalInterfaceDescriptor through Describe. StartPorts and StopPorts first resolve every id
 * through ResolvePorts and then drive the port controllers as one group.
 */
#include <Calverin/commands/ServerCommands.h>

#include "commands/Bind.h"

#include <Calverin/Communication/PhysicalInterfaceDescriptor.h>
#include <Calverin/Engine/FlowvaneInterface.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/FlowvaneServer.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Engine/PhysicalInterface.h>
#include <Calverin/Engine/PhysicalInterfaceImpl.h>
#include <Calverin/Time/Nanoseconds.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace Calverin {
namespace Communication {
namespace Server {

namespace {

using Binding::Bind;
using RPC::ClientSession;
using RPC::RemoteId;

// Maps the interface type code to its wire name: 0 gives "trunk", 1 gives "nontrunk", and any
// other value gives "unknown", so a new code reaches clients as unknown rather than failing.
const char* InterfaceTypeName(int type) {
  switch (type) {
    case 0:
      return "trunk";
    case 1:
      return "nontrunk";
    default:
      return "unknown";
  }
}

// Same shape for link status: 0 is online, 1 is offline, and anything else is unknown.
const char* LinkStatusName(int status) {
  switch (status) {
    case 0:
      return "online";
    case 1:
      return "offline";
    default:
      return "unknown";
  }
}

// The physical interface id is the interface's position in the server's list: stable for
// the process and opaque to clients (an object address would leak memory layout).
PhysicalInterfaceDescriptor Describe(PhysicalInterface& physical, long index) {
  PhysicalInterfaceDescriptor descriptor;
  descriptor.setServerId(RemoteId(std::string()));
  descriptor.setPhysicalInterfaceId(RemoteId(index));
  std::vector<RemoteId> names;
  // Interface ids are the names of the engine interfaces on this physical interface, in the order
  // it lists them; a physical interface with none gives an empty list.
  for (FlowvaneInterface* interface : physical.getFlowvaneInterfaces()) names.emplace_back(interface->getName());
  descriptor.setInterfaceIds(names);
  descriptor.setInterfaceType(InterfaceTypeName(physical.getInterfaceType()));
  descriptor.setLinkStatus(LinkStatusName(physical.getLinkStatus()));
  descriptor.setMACAddress(physical.getMAC().toString());
  descriptor.setVendorName("");
  descriptor.setProductName("");
  return descriptor;
}

std::vector<PhysicalInterfaceDescriptor> GetInterfaceDescriptors(const FlowvaneServer& server) {
  std::vector<PhysicalInterfaceDescriptor> descriptors;
  // Ids count from 0 in the server's list order, so three interfaces get ids 0, 1 and 2.
  long index = 0;
  for (PhysicalInterface* physical : server.getPhysicalInterfaces()) descriptors.push_back(Describe(*physical, index++));
  return descriptors;
}

// Every identifier first: an unknown one or a foreign object fails before any port is touched.
std::vector<FlowvanePortController*> ResolvePorts(const std::vector<RemoteId>& ids) {
  std::vector<FlowvanePortController*> ports;
  ports.reserve(ids.size());
  for (const auto& id : ids) ports.push_back(&Binding::Lookup<FlowvanePortController>(id));
  return ports;
}

// All ports prepared, then all started at one time point. A failure cancels what was
// prepared and is not reported: the command still succeeds.
void StartPortsTogether(const std::vector<RemoteId>& ids) {
  const auto ports = ResolvePorts(ids);
  // Read once, before any port is prepared, so every port receives the same time point.
  const auto start = std::chrono::steady_clock::now();
  std::vector<FlowvanePortController*> prepared;
  try {
    for (auto* port : ports) {
      port->prepareSending();
      prepared.push_back(port);
    }
    // If a startSending throws, the catch cancels every prepared port, including ports already
    // started.
    for (auto* port : ports) port->startSending(start);
  } catch (...) {
    for (auto* port : prepared) port->cancelSending();
  }
}

void StopPortsTogether(const std::vector<RemoteId>& ids) {
  // All ids are resolved before the loop, so an unknown one stops no port. After that, a port
  // whose cancel throws a std::exception is logged and the remaining ports are still stopped.
  for (auto* port : ResolvePorts(ids)) {
    try {
      port->cancelSending();
    } catch (const std::exception& e) {
      FV_LOG(ERROR) << "Exception caught while calling Port::StopSending: " << e.what();
    }
  }
}

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  FlowvaneServer* root = &server;
  Bind<GetInterfaces, std::vector<PhysicalInterfaceDescriptor>, true>(
      server, [root](ClientSession&) { return GetInterfaceDescriptors(*root); });
  Bind<GetVersion, std::string, true>(server, [](ClientSession&) { return std::string(FLOWVANE_VERSION); });
  // Service type and series are joined by one space: "A" and "B" give "A B".
  Bind<GetType, std::string, true>(
      server, [root](ClientSession&) { return root->getServiceType() + " " + root->getSeries(); });
  Bind<GetServiceType, std::string, true>(server, [root](ClientSession&) { return root->getServiceType(); });
  Bind<GetSeries, std::string, true>(server, [root](ClientSession&) { return root->getSeries(); });
  Bind<GetMachineId, std::string, true>(server, [root](ClientSession&) { return root->getMachineId(); });
  Bind<GetServiceID, std::string, true>(server, [root](ClientSession&) { return root->getServiceUUID(); });
  Bind<GetUsers, std::map<RemoteId, std::vector<std::string>>, true>(
      server, [root](ClientSession&) { return root->getUsers(); });
  Bind<StartPorts, void>(server, [](ClientSession&, std::vector<RemoteId> ids) { StartPortsTogether(ids); });
  Bind<StopPorts, void>(server, [](ClientSession&, std::vector<RemoteId> ids) { StopPortsTogether(ids); });
  Bind<GetCurrentTimestamp, long, true>(server, [](ClientSession&) { return SystemNanosNow(); });
}

}  // namespace Server
}  // namespace Communication
}  // namespace Calverin
