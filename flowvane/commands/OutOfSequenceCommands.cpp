/*
 * Registers the out-of-sequence commands, which build a sequence tracker on TriggerController and
 * bind counters and intervals through the TriggerBinding helpers. Tag commands are handled here
 * instead: format and metrics are fixed answers, a set format is only validated, the metrics and
 * default format or metrics setters are accepted and ignored, and the tag position is the one tag
 * setting that reaches the tracker.
 */
#include <Calverin/commands/OutOfSequenceCommands.h>

#include "commands/TriggerControllerBindings.h"

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Communication/OutOfSequenceResults.h>
#include <Calverin/Communication/PacketTagFormat.h>

#include <string>

namespace Calverin {
namespace Communication {
namespace OutOfSequence {

namespace {

// Only one sequence tag exists, so its format and metrics are answered without the tracker.
void checkSequenceTagFormat(const packet::TagFormat& format) {
  // A wrong tag type is reported as a ConfigError with the type's numeric value in the message.
  if (format.type != packet::TagType::SequenceNumber) {
    CALVERIN_COMMUNICATION_THROW(ConfigError, "Unsupported TagType: " + std::to_string(static_cast<int>(format.type)));
  }
  // The right type with any other format is reported as an UnsupportedConfig instead.
  if (format.format != packet::TagFormat::FORMAT_SEQUENCE_0_CRC) {
    CALVERIN_COMMUNICATION_THROW(
        UnsupportedConfig, std::string("Unsupported Sequence Tag Format. Only FORMAT_SEQUENCE_0_CRC is supported."));
  }
}

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  using namespace TriggerBinding;
  BindCreate<Create>(server, &TriggerController::CreateSequenceTracker);
  BindDestroy<Destroy>(server);
  BindSetFilter<SetFilter>(server);
  BindAction<ClearCounters>(server, &TriggerController::clearCounters);
  BindReading<GetCounters>(server, &TriggerController::getCurrentOutOfSequenceCounters, true);
  BindHistory<GetHistoryCounters>(server, &TriggerController::getOutOfSequenceHistoryCounters);
  Bind<GetTagFormat, packet::TagFormat>(server, [](ClientSession&, RemoteId) {
    return packet::TagFormat(packet::TagType::SequenceNumber, packet::TagFormat::FORMAT_SEQUENCE_0_CRC);
  });
  Bind<GetTagMetrics, packet::TagMetrics>(server, [](ClientSession&, RemoteId) { return packet::TagMetrics(8, 1); });
  Bind<GetTagPosition, int>(
      server, [](ClientSession&, RemoteId id) { return Lookup<TriggerController>(id).getSequenceTagPosition(); });
  // The format is checked and then dropped; a valid one changes nothing, since it is the one
  // format supported.
  Bind<SetTagFormat, void>(server,
                           [](ClientSession&, RemoteId, packet::TagFormat format) { checkSequenceTagFormat(format); });
  BindIgnored<SetTagMetrics, packet::TagMetrics>(server);
  Bind<SetTagPosition, void>(server, [](ClientSession&, RemoteId id, int position) {
    Lookup<TriggerController>(id).setSequenceTagPosition(position);
  });
  BindIgnored<SetDefaultTagFormat>(server);
  BindIgnored<SetDefaultTagMetrics>(server);
  // Resetting the default position calls the tracker's automatic position setter.
  BindAction<SetDefaultTagPosition>(server, &TriggerController::setSequenceTagPositionAutomatic);
  BindGetIntervalDuration<GetIntervalDuration>(server);
  BindGetIntervalBufferLength<GetIntervalBufferLength>(server);
  BindSetIntervalDuration<SetIntervalDuration>(server);
  BindSetIntervalBufferLength<SetIntervalBufferLength>(server);
}

}  // namespace OutOfSequence
}  // namespace Communication
}  // namespace Calverin
