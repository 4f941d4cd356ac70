#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace VLAN {

// Command tags of the "VLAN" family; the forms without "ByIndex" act on the outermost tag.
struct AddVLANTag {};
struct GetId {};
struct SetId {};
struct GetPriority {};
struct SetPriority {};
struct GetDropEligible {};
struct SetDropEligible {};
struct GetCount {};
struct GetProtocolIdByIndex {};
struct GetIdByIndex {};
struct SetIdByIndex {};
struct GetPriorityByIndex {};
struct SetPriorityByIndex {};
struct GetDropEligibleByIndex {};
struct SetDropEligibleByIndex {};

// The VLAN tags of a traffic port, addressed through the port's identifier.
void RegisterCommands(FlowvaneServer& server);

}  // namespace VLAN
}  // namespace Communication
}  // namespace Calverin
