/*
 * Registers the Frame commands. A frame is created from a stream and then addressed by its own id
 * for its bytes, its time tag and its counters. Tag commands take the tag type as an int and
 * accept only the time tag; the sequence tag is refused with UnsupportedConfig. The four L3/L4
 * flags are accepted and dropped. Snapshot and history replies are stamped with realTimeNow at the
 * moment of the call.
 */
#include "communication_impl/mobileframefunctions.h"

#include <Calverin/Communication/Binding.h>
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Communication/PacketTagFormat.h>
#include <Calverin/GHDaemon.h>
#include <Calverin/RPCFrame.h>
#include <Calverin/RPCStream.h>
#include <Calverin/ThrowLog.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Calverin {
namespace Communication {
namespace Frame {

namespace {

using Binding::Bind;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;
using Object = RPCFrame;

// The tag types are kept as ints because the commands carry the type as a plain int that is
// compared against these.
constexpr int kTimestamp = static_cast<int>(packet::TagType::Timestamp);
constexpr int kSequenceNumber = static_cast<int>(packet::TagType::SequenceNumber);

// Only the time tag exists on a device: the sequence tag is refused everywhere.
void refuseSequenceTag(int type) {
  if (type == kSequenceNumber) GH_THROW(UnsupportedConfig, std::string("SequenceTags are not supported"));
}

// Setters of the time tag: the sequence tag is refused, any other type changes nothing.
template <typename Tag, typename... Values, typename Set>
void BindTagSetting(GHDaemon& daemon, Set set) {
  // Lookup comes before the type checks, so the id is resolved even when the type is then refused.
  // Values... is the setter's argument list: one bool for EnableTag, one int for SetTagPosition
  // and none for SetAutomaticTagPosition.
  Bind<Tag, void>(daemon, [set](ClientSession&, RemoteId id, int type, Values... values) {
    RPCFrame& frame = Lookup<Object>(id);
    refuseSequenceTag(type);
    if (type == kTimestamp) set(frame, values...);
  });
}

// The frame is not looked up: the setting has no effect on a device.
template <typename Tag>
void BindIgnoredFlag(GHDaemon& daemon) {
  Bind<Tag, void>(daemon, [](ClientSession&, RemoteId, bool) {});
}

// Copies each char into one byte. A negative char wraps, so -1 becomes 255, and an empty text
// gives an empty vector.
std::vector<std::uint8_t> bytesOf(const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

}  // namespace

void RegisterCommands(GHDaemon& daemon) {
  Bind<Create, RemoteId>(daemon,
                         [](ClientSession&, RemoteId id) { return Lookup<RPCStream>(id).createFrame()->getRemoteId(); });
  Bind<Destroy, void>(daemon, [](ClientSession&, RemoteId id) { Lookup<Object>(id).destroy(); });
  Bind<SetBytes, void>(daemon,
                       [](ClientSession&, RemoteId id, std::string bytes) { Lookup<Object>(id).setBytes(bytesOf(bytes)); });
  BindTagSetting<EnableTag, bool>(daemon, [](RPCFrame& frame, bool enabled) { frame.enableTag(enabled); });
  Bind<GetTagFormat, packet::TagFormat>(daemon, [](ClientSession&, RemoteId id, int type) {
    const RPCFrame& frame = Lookup<Object>(id);
    refuseSequenceTag(type);
    if (type != kTimestamp) GH_THROW(UnsupportedConfig, std::string("Unsupported tag type"));
    // Only a stored format of 2 is answered; any other stored format is refused rather than
    // reported.
    if (frame.tagSettings().format != 2) GH_THROW(UnsupportedConfig, std::string("Unsupported TimeTag format"));
    return packet::TagFormat(packet::TagType::Timestamp, 2);
  });
  // Fixed metrics: the frame is not looked up.
  Bind<GetTagMetrics, packet::TagMetrics>(daemon, [](ClientSession&, RemoteId, int type) {
    refuseSequenceTag(type);
    if (type != kTimestamp) GH_THROW(UnsupportedConfig, std::string("Unsupported tag type"));
    // A fixed answer for any time-tag request, whatever the frame holds.
    return packet::TagMetrics(8, 1);
  });
  Bind<GetTagPosition, int>(daemon, [](ClientSession&, RemoteId id, int type) -> int {
    const RPCFrame& frame = Lookup<Object>(id);
    refuseSequenceTag(type);
    // Here an unlisted type gives InvalidConfig, whereas GetTagFormat and GetTagMetrics give
    // UnsupportedConfig.
    if (type != kTimestamp) GH_THROW(InvalidConfig, std::string("Tag not supported"));
    return frame.tagSettings().position;
  });
  BindTagSetting<SetTagPosition, int>(daemon, [](RPCFrame& frame, int position) { frame.setTagPosition(position); });
  BindTagSetting<SetAutomaticTagPosition>(
      daemon, [](RPCFrame& frame) { frame.setTagPosition(RPCFrame::kAutomaticTagPosition); });
  BindIgnoredFlag<SetL3AutoChecksumEnabled>(daemon);
  BindIgnoredFlag<SetL3AutoLengthEnabled>(daemon);
  BindIgnoredFlag<SetL4AutoChecksumEnabled>(daemon);
  BindIgnoredFlag<SetL4AutoLengthEnabled>(daemon);
  // Same effect as SetBytes: both replace the frame's bytes through setBytes.
  Bind<SetPayload, void>(
      daemon, [](ClientSession&, RemoteId id, std::string bytes) { Lookup<Object>(id).setBytes(bytesOf(bytes)); });
  Bind<GetCumulativeSnapshot, Result>(
      daemon, [](ClientSession&, RemoteId id) { return Result(realTimeNow(), Lookup<Object>(id).cumulativeSnapshot()); });
  Bind<GetHistoryCounters, History>(daemon, [](ClientSession&, RemoteId id) {
    RPCFrame& frame = Lookup<Object>(id);
    // The cumulative counters are read before the interval ones, yet History takes the interval
    // ones first.
    auto cumulative = frame.cumulativeHistoryCounters();
    auto interval = frame.historyCounters();
    return History(realTimeNow(), std::move(interval), std::move(cumulative));
  });
  Bind<GetIntervalDuration, long>(
      daemon, [](ClientSession&, RemoteId id) -> long { return Lookup<Object>(id).getIntervalDuration(); });
  Bind<SetIntervalDuration, void>(
      daemon, [](ClientSession&, RemoteId id, long value) { Lookup<Object>(id).setIntervalDuration(value); });
}

}  // namespace Frame
}  // namespace Communication
}  // namespace Calverin
