/*
 * Registers the frame family's commands in three groups: settings, tags, and sizes with counters.
 * Each command finds its FrameController by RemoteId through Frame, except creation, which looks
 * up the parent StreamController, and the tag format and metrics, which answer without any lookup.
 * Tag commands first turn the integer type into a choice between the time tag and the sequence
 * tag. An unsupported type therefore fails with a ConfigError before any object is needed. The
 * three counter readings are also bound in their Batch forms.
 */
#include <Calverin/commands/FrameCommands.h>

#include "commands/Bind.h"

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Communication/FrameResults.h>
#include <Calverin/Communication/PacketTagFormat.h>
#include <Calverin/Controllers/FrameController.h>
#include <Calverin/Controllers/StreamController.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace Calverin {
namespace Communication {
namespace Frame {

namespace {

using Binding::Bind;
using Binding::BindWithBatch;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;
using packet::TagFormat;
using packet::TagMetrics;
using packet::TagType;

// True for the time tag, false for the sequence tag; checked before any lookup.
bool IsTimeTag(int type) {
  // Only these two values are accepted; any other type throws, so no caller reaches a lookup with
  // an unknown type.
  if (type == static_cast<int>(TagType::Timestamp)) return true;
  if (type == static_cast<int>(TagType::SequenceNumber)) return false;
  CALVERIN_COMMUNICATION_THROW(ConfigError, "Unsupported TagType: " + std::to_string(type));
}

// Sizes travel as 64 bits; the modifiers take their low 32.
uint32_t Low32(long value) { return static_cast<uint32_t>(value); }

FrameController& Frame(const RemoteId& id) { return Lookup<FrameController>(id); }

// Each of these three getters is registered twice by BindWithBatch: once for one id, and once for
// the Batch list, where the first failing id fails the whole list.
Result getCumulativeSnapshot(ClientSession&, RemoteId id) { return Frame(id).getCurrentCounters(); }
History getHistoryCounters(ClientSession&, RemoteId id) { return Frame(id).getHistoryCounters(); }
FrameSizeModifierResult getSizeResult(ClientSession&, RemoteId id) { return Frame(id).getSizeDistributionResult(); }

void registerSettings(FlowvaneServer& server) {
  // The id names the stream that receives the new frame, and the frame's own id is returned.
  Bind<Create, RemoteId>(server, [](ClientSession&, RemoteId id) {
    return FrameController::Create(Lookup<StreamController>(id)).getRemoteId();
  });
  Bind<Destroy, void>(server, [](ClientSession&, RemoteId id) { Frame(id).destroy(); });
  // The bytes arrive as a string and are copied byte by byte into the frame's vector, so embedded
  // zero bytes are kept.
  Bind<SetBytes, void>(server, [](ClientSession&, RemoteId id, std::string bytes) {
    FrameController& frame = Frame(id);
    frame.setBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  });
  Bind<GetL3AutoLengthEnabled, bool>(
      server, [](ClientSession&, RemoteId id) { return Frame(id).isLayer3LengthCorrectionEnabled(); });
  Bind<SetL3AutoLengthEnabled, void>(
      server, [](ClientSession&, RemoteId id, bool on) { Frame(id).setLayer3LengthCorrectionEnabled(on); });
  Bind<GetL3AutoChecksumEnabled, bool>(
      server, [](ClientSession&, RemoteId id) { return Frame(id).isLayer3ChecksumCorrectionEnabled(); });
  Bind<SetL3AutoChecksumEnabled, void>(
      server, [](ClientSession&, RemoteId id, bool on) { Frame(id).setLayer3ChecksumCorrectionEnabled(on); });
  Bind<GetL4AutoLengthEnabled, bool>(
      server, [](ClientSession&, RemoteId id) { return Frame(id).isLayer4LengthCorrectionEnabled(); });
  Bind<SetL4AutoLengthEnabled, void>(
      server, [](ClientSession&, RemoteId id, bool on) { Frame(id).setLayer4LengthCorrectionEnabled(on); });
  Bind<GetL4AutoChecksumEnabled, bool>(
      server, [](ClientSession&, RemoteId id) { return Frame(id).isLayer4ChecksumCorrectionEnabled(); });
  Bind<SetL4AutoChecksumEnabled, void>(
      server, [](ClientSession&, RemoteId id, bool on) { Frame(id).setLayer4ChecksumCorrectionEnabled(on); });
}

void registerTags(FlowvaneServer& server) {
  Bind<EnableTag, void>(server, [](ClientSession&, RemoteId id, int type, bool on) {
    // The type is checked before the lookup, here and in the three position commands below, so a
    // bad type is reported even for an unknown frame.
    const bool time = IsTimeTag(type);
    FrameController& frame = Frame(id);
    time ? frame.setTimeTagEnabled(on) : frame.setSequenceTagEnabled(on);
  });
  // Fixed answers: the frame is never looked up.
  Bind<GetTagFormat, TagFormat>(server, [](ClientSession&, RemoteId, int type) {
    // Time tags report the 10 ns time format and sequence tags the sequence format; an unsupported
    // type still throws.
    return IsTimeTag(type) ? TagFormat(TagType::Timestamp, TagFormat::FORMAT_TIME_10NS)
                           : TagFormat(TagType::SequenceNumber, TagFormat::FORMAT_SEQUENCE_0_CRC);
  });
  // Gives the same metrics whatever type is asked, and this command never checks the type.
  Bind<GetTagMetrics, TagMetrics>(server, [](ClientSession&, RemoteId, int) { return TagMetrics(8, 1); });
  Bind<GetTagPosition, int>(server, [](ClientSession&, RemoteId id, int type) {
    const bool time = IsTimeTag(type);
    const FrameController& frame = Frame(id);
    return time ? frame.getTimeTagOffset() : frame.getSequenceTagOffset();
  });
  Bind<SetTagPosition, void>(server, [](ClientSession&, RemoteId id, int type, int position) {
    const bool time = IsTimeTag(type);
    FrameController& frame = Frame(id);
    time ? frame.setTimeTagOffset(position) : frame.setSequenceTagOffset(position);
  });
  Bind<SetAutomaticTagPosition, void>(server, [](ClientSession&, RemoteId id, int type) {
    const bool time = IsTimeTag(type);
    FrameController& frame = Frame(id);
    time ? frame.setAutomaticTimeTagOffset() : frame.setAutomaticSequenceTagOffset();
  });
}

void registerSizesAndCounters(FlowvaneServer& server) {
  Bind<SetGrowingSizeModifier, void>(
      server, [](ClientSession&, RemoteId id, long minimum, long maximum, long step, long repetitions) {
        // Each size is cut to its low 32 bits, so 4294967297 becomes 1.
        Frame(id).setGrowingSizeModifier(Low32(minimum), Low32(maximum), Low32(step), Low32(repetitions));
      });
  Bind<SetRandomSizeModifier, void>(server, [](ClientSession&, RemoteId id, long minimum, long maximum) {
    Frame(id).setRandomSizeModifier(Low32(minimum), Low32(maximum));
  });
  Bind<GetIntervalDuration, long>(
      server, [](ClientSession&, RemoteId id) { return static_cast<long>(Frame(id).getSnapshotInterval()); });
  // The interval is set as a nanosecond count, while the getter casts the controller's value to
  // long.
  Bind<SetIntervalDuration, void>(server, [](ClientSession&, RemoteId id, long ns) {
    Frame(id).setSnapshotInterval(std::chrono::nanoseconds(ns));
  });
  Bind<GetIntervalBufferLength, long>(
      server, [](ClientSession&, RemoteId id) { return static_cast<long>(Frame(id).getSnapshotBufferLength()); });
  Bind<SetIntervalBufferLength, void>(
      server, [](ClientSession&, RemoteId id, long length) { Frame(id).setSnapshotBufferLength(length); });
  Bind<ClearCounters, void>(server, [](ClientSession&, RemoteId id) { Frame(id).clearCounters(); });
  // These three readings also accept a Batch of ids.
  BindWithBatch<GetHistoryCounters, History>(server, getHistoryCounters);
  BindWithBatch<GetCumulativeSnapshot, Result>(server, getCumulativeSnapshot);
  BindWithBatch<GetFrameSizeModifierResult, FrameSizeModifierResult>(server, getSizeResult);
}

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  registerSettings(server);
  registerTags(server);
  registerSizesAndCounters(server);
}

}  // namespace Frame
}  // namespace Communication
}  // namespace Calverin
