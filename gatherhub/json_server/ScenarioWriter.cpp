#include "json_server/ScenarioWriter.h"

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/MobileDevice.h>
#include <Calverin/RPCFrame.h>
#include <Calverin/RPCStream.h>
#include <Calverin/RPCTriggerBasic.h>
#include <Calverin/Scenario.h>

#include <mutex>

namespace Calverin {
namespace Json {

namespace {

void writeTriggerFlow(ReplyWriter& writer, const RPCTriggerBasic& trigger) {
  const IPAddress source = trigger.getFilterSourceAddress();
  writeMember(writer, FlowVariable::FlowType, ToString(source.isIPv6() ? FlowVariable::TriggerV6 : FlowVariable::TriggerV4));
  writeKey(writer, FlowVariable::Flow);
  writer.StartObject();
  writeMember(writer, source.isIPv6() ? TriggerVariable::SrcIPv6 : TriggerVariable::SrcIPv4, source.toString());
  writeMember(writer, TriggerVariable::SrcPort, trigger.getFilterSourceUdpPort());
  writeMember(writer, TriggerVariable::DstPort, trigger.getFilterDestinationUdpPort());
  writer.EndObject();
}

template <typename Objects, typename WriteFlow>
void writeFlows(ReplyWriter& writer, const Objects& objects, WriteFlow writeFlow) {
  for (const auto& object : objects) {
    writer.StartObject();
    writeMember(writer, ScenarioVariable::Id, object.second->getIndex());
    writeFlow(*object.second);
    writer.EndObject();
  }
}

}  // namespace

void writeStreamFlow(ReplyWriter& writer, const RPCStream& stream, const MobileDevice& device) {
  const IPAddress remote = stream.getRemoteAddress();
  writeMember(writer, FlowVariable::FlowType, ToString(remote.isIPv6() ? FlowVariable::StreamV6 : FlowVariable::StreamV4));
  writeKey(writer, FlowVariable::Flow);
  writer.StartObject();
  writeMember(writer, remote.isIPv6() ? StreamVariable::DstIPv6 : StreamVariable::DstIPv4, remote.toString());
  writeMember(writer, StreamVariable::SrcPort, stream.getLocalPort());
  writeMember(writer, StreamVariable::DstPort, stream.getRemotePort());
  writeMember(writer, StreamVariable::NumberOfFrames, stream.getNumberOfFrames());
  writeMember(writer, StreamVariable::InterFrameGap, stream.getInterFrameGap());
  writeMember(writer, StreamVariable::InitialTimeToWait, stream.getInitialTimeToWait());
  writeMember(writer, StreamVariable::Tos, stream.getTypeOfService());

  const RPCStream::Frames frames = stream.getFrames();
  bool tagged = false;
  writeKey(writer, StreamVariable::ContentList);
  writer.StartArray();
  for (const auto& frame : frames) {
    const std::string bytes = frame->getBytes();
    writer.String(bytes.c_str(), static_cast<rapidjson::SizeType>(bytes.size()));
    tagged = tagged || frame->tagSettings().enabled;
  }
  writer.EndArray();
  if (tagged) {
    writeKey(writer, StreamVariable::TimeTags);
    writer.StartArray();
    for (const auto& frame : frames) {
      writer.StartObject();
      const RPCFrame::TimeTagSettings& tag = frame->tagSettings();
      if (tag.enabled) {
        writeMember(writer, TimeTagVariable::Position, tag.position);
        writeMember(writer, TimeTagVariable::TimeOffset, device.timeOffset());
      }
      writer.EndObject();
    }
    writer.EndArray();
  }
  writer.EndObject();
}

bool writeScenario(ReplyWriter& writer, const Scenario& scenario, const MobileDevice& device) {
  FV_LOG(TRACE) << "Parsing Scenario";
  // The objects' settings hold still while they are written, and the copies that keep the
  // objects go before the lock does, so that a removed object ends on the RPC thread.
  std::lock_guard<std::mutex> lock(scenario.settingsMutex());
  const std::int64_t duration = scenario.getDuration();
  writer.StartObject();
  writeMember(writer, ScenarioVariable::ScenarioId, scenario.id());
  writeMember(writer, ScenarioVariable::Duration, duration);
  writeKey(writer, ScenarioVariable::Flows);
  writer.StartArray();
  writeFlows(writer, scenario.getTriggers(), [&writer](const RPCTriggerBasic& t) { writeTriggerFlow(writer, t); });
  writeFlows(writer, scenario.getStreams(),
             [&writer, &device](const RPCStream& s) { writeStreamFlow(writer, s, device); });
  writer.EndArray();
  writeKey(writer, ScenarioVariable::Monitors);
  writer.StartArray();
  writer.EndArray();
  return writer.EndObject();
}

}  // namespace Json
}  // namespace Calverin
