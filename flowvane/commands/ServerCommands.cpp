#include <Calverin/commands/ServerCommands.h>

#include "commands/Bind.h"

#include <Calverin/Communication/PhysicalInterfaceDescriptor.h>
#include <Calverin/FlowvaneInterface.h>
#include <Calverin/FlowvaneServer.h>
#include <Calverin/PhysicalInterface.h>
#include <Calverin/PhysicalInterfaceImpl.h>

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
  for (FlowvaneInterface* interface : physical.getFlowvaneInterfaces()) names.emplace_back(interface->getName());
  descriptor.setInterfaceIds(names);
  descriptor.setInterfaceType(InterfaceTypeName(physical.getDescriptor().type));
  const PhysicalInterfaceImpl* engine = physical.getEngine();
  descriptor.setLinkStatus(engine ? LinkStatusName(engine->getLinkStatus()) : "unknown");
  descriptor.setMACAddress(engine ? engine->getMAC().toString() : MACAddress().toString());
  descriptor.setVendorName("");
  descriptor.setProductName("");
  return descriptor;
}

std::vector<PhysicalInterfaceDescriptor> GetInterfaceDescriptors(const FlowvaneServer& server) {
  std::vector<PhysicalInterfaceDescriptor> descriptors;
  long index = 0;
  for (PhysicalInterface* physical : server.getPhysicalInterfaces()) descriptors.push_back(Describe(*physical, index++));
  return descriptors;
}

long SystemClockNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  FlowvaneServer* root = &server;
  Bind<GetInterfaces, std::vector<PhysicalInterfaceDescriptor>, true>(
      server, [root](ClientSession&) { return GetInterfaceDescriptors(*root); });
  Bind<GetVersion, std::string, true>(server, [](ClientSession&) { return std::string(FLOWVANE_VERSION); });
  Bind<GetType, std::string, true>(
      server, [root](ClientSession&) { return root->getServiceType() + " " + root->getSeries(); });
  Bind<GetServiceType, std::string, true>(server, [root](ClientSession&) { return root->getServiceType(); });
  Bind<GetSeries, std::string, true>(server, [root](ClientSession&) { return root->getSeries(); });
  Bind<GetMachineId, std::string, true>(server, [root](ClientSession&) { return root->getMachineId(); });
  Bind<GetServiceID, std::string, true>(server, [root](ClientSession&) { return root->getServiceUUID(); });
  Bind<GetUsers, std::map<RemoteId, std::vector<std::string>>, true>(
      server, [root](ClientSession&) { return root->getUsers(); });
  Bind<GetCurrentTimestamp, long, true>(server, [](ClientSession&) { return SystemClockNanoseconds(); });
}

}  // namespace Server
}  // namespace Communication
}  // namespace Calverin
