#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace PacketDump {

// Command tags of the "PacketDump" family.
struct Create {};
struct Destroy {};
struct Start {};
struct Stop {};
struct SetSnapshotLength {};
struct GetSnapshotLength {};
struct SetFilter {};
struct GetFilter {};
struct DownloadPart {};

// Packet dumps of a traffic interface: creation (destroyed with the creating client's
// connection at the latest), filter and snapshot length, start, stop and the download
// of the pcap stream in parts.
void RegisterCommands(FlowvaneServer& server);

}  // namespace PacketDump
}  // namespace Communication
}  // namespace Calverin
