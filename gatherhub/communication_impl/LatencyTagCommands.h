#pragma once

// The time-tag questions that clients ask of every latency measurement. A device always
// reads the time tag in format 2 at position 8, so the answers are fixed and no object is
// looked up.

#include <Calverin/Communication/Binding.h>
#include <Calverin/Communication/PacketTagFormat.h>

namespace Calverin {
namespace Communication {
namespace Binding {

constexpr int kLatencyTagPosition = 8;
constexpr std::int32_t kLatencyTagFormat = packet::TagFormat::FORMAT_TIME_10NS;

// `refuse` throws the family's UnsupportedConfig, logged from the family's own source.
template <typename GetFormat, typename GetMetrics, typename GetPosition, typename SetFormat, typename SetMetrics,
          typename SetPosition, typename SetDefaultFormat, typename SetDefaultMetrics, typename SetDefaultPosition,
          typename Refuse>
void BindLatencyTagCommands(RPC::Server& server, Refuse refuse) {
  Bind<GetFormat, packet::TagFormat>(server, [](RPC::ClientSession&, RPC::RemoteId) {
    return packet::TagFormat(packet::TagType::Timestamp, kLatencyTagFormat);
  });
  Bind<GetMetrics, packet::TagMetrics>(server,
                                       [](RPC::ClientSession&, RPC::RemoteId) { return packet::TagMetrics(8, 1); });
  Bind<GetPosition, int>(server, [](RPC::ClientSession&, RPC::RemoteId) { return kLatencyTagPosition; });
  Bind<SetFormat, void>(server, [refuse](RPC::ClientSession&, RPC::RemoteId, packet::TagFormat format) {
    if (format != packet::TagFormat(packet::TagType::Timestamp, kLatencyTagFormat)) refuse();
  });
  Bind<SetMetrics, void>(server, [](RPC::ClientSession&, RPC::RemoteId, packet::TagMetrics) {});
  Bind<SetPosition, void>(server, [refuse](RPC::ClientSession&, RPC::RemoteId, int position) {
    if (position != kLatencyTagPosition) refuse();
  });
  Bind<SetDefaultFormat, void>(server, [](RPC::ClientSession&, RPC::RemoteId) {});
  Bind<SetDefaultMetrics, void>(server, [](RPC::ClientSession&, RPC::RemoteId) {});
  Bind<SetDefaultPosition, void>(server, [](RPC::ClientSession&, RPC::RemoteId) {});
}

}  // namespace Binding
}  // namespace Communication
}  // namespace Calverin
