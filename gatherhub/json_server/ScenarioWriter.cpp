/*
 * Writes a Scenario into the reply writer as one object: its id, its duration, a "flows" array and
 * a "monitors" array. The flows are written kind by kind in a fixed order: HTTP clients, triggers,
 * streams, basic latency measurements, then latency distributions. Each flow element holds the
 * object's index as its id, followed by "flowtype" and "flow". Member names and flow types pick
 * IPv4 or IPv6 from the object's own address. Triggers and both latency kinds share
 * writeReceiverFlow, which writes the receive filter and calls back for the optional "latency"
 * object. Every object or array opened in a function here is closed by that same function, except
 * that beginLatency leaves its object for the caller to close.
 */
#include "json_server/ScenarioWriter.h"

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/MobileDevice.h>
#include <Calverin/RPCFrame.h>
#include <Calverin/RPCHTTPClient.h>
#include <Calverin/RPCLatencyBasic.h>
#include <Calverin/RPCLatencyDistribution.h>
#include <Calverin/RPCNetworkInfoMonitor.h>
#include <Calverin/RPCStream.h>
#include <Calverin/RPCTriggerBasic.h>
#include <Calverin/Scenario.h>

#include <mutex>

namespace Calverin {
namespace Json {

namespace {

// Latency measurements always read the time tag at position 8.
constexpr std::int64_t kLatencyTagPosition = 8;

// The receive filter of a trigger or a latency measurement; `latency` writes the members of
// the "latency" object, when there is one.
template <typename Receiver, typename Latency>
void writeReceiverFlow(ReplyWriter& writer, const Receiver& receiver, const IPAddress& source, Latency latency) {
  // The source address sets both the flow type and the member name. For example, an IPv6 source
  // gives TriggerV6 and SrcIPv6.
  writeMember(writer, FlowVariable::FlowType, ToString(source.isIPv6() ? FlowVariable::TriggerV6 : FlowVariable::TriggerV4));
  writeKey(writer, FlowVariable::Flow);
  writer.StartObject();
  writeMember(writer, source.isIPv6() ? TriggerVariable::SrcIPv6 : TriggerVariable::SrcIPv4, source.toString());
  writeMember(writer, TriggerVariable::SrcPort, receiver.getFilterSourceUdpPort());
  writeMember(writer, TriggerVariable::DstPort, receiver.getFilterDestinationUdpPort());
  // Runs after the ports and inside the flow object, so "latency", when present, is the flow's
  // last member.
  latency();
  writer.EndObject();
}

void writeTriggerFlow(ReplyWriter& writer, const RPCTriggerBasic& trigger) {
  // An empty callback, so a trigger's flow carries no "latency" object.
  writeReceiverFlow(writer, trigger, trigger.filterSourceAddress(), [] {});
}

// The opening members of a "latency" object, which the caller closes.
void beginLatency(ReplyWriter& writer, const char* type, const MobileDevice& device) {
  writeKey(writer, TriggerVariable::Latency);
  writer.StartObject();
  writeMember(writer, TriggerVariable::Type, std::string(type));
  writeMember(writer, TriggerVariable::Position, kLatencyTagPosition);
  writeMember(writer, TriggerVariable::TimeOffset, device.timeOffset());
}

void writeLatencyBasicFlow(ReplyWriter& writer, const RPCLatencyBasic& latency, const MobileDevice& device) {
  writeReceiverFlow(writer, latency, latency.filterSourceAddress(), [&writer, &device] {
    beginLatency(writer, "average", device);
    // Closes the object that beginLatency opened.
    writer.EndObject();
  });
}

void writeLatencyDistributionFlow(ReplyWriter& writer, const RPCLatencyDistribution& distribution,
                                  const MobileDevice& device) {
  writeReceiverFlow(writer, distribution, distribution.filterSourceAddress(), [&writer, &distribution, &device] {
    beginLatency(writer, "distribution", device);
    // The range members follow the members that all latency objects share.
    writeMember(writer, TriggerVariable::RangeMin, distribution.getRangeMinimum());
    writeMember(writer, TriggerVariable::RangeMax, distribution.getRangeMaximum());
    writer.EndObject();
  });
}

void writeHTTPClientFlow(ReplyWriter& writer, const RPCHTTPClient& client, const MobileDevice& device) {
  const IPAddress remote = client.getRemoteAddress();
  writeMember(writer, FlowVariable::FlowType, ToString(remote.isIPv6() ? FlowVariable::TcpV6 : FlowVariable::TcpV4));
  writeKey(writer, FlowVariable::Flow);
  writer.StartObject();
  writeMember(writer, remote.isIPv6() ? TcpVariable::DstIPv6 : TcpVariable::DstIPv4, remote.toString());
  writeMember(writer, TcpVariable::DstPort, client.getRemotePort());
  writeMember(writer, TcpVariable::SrcPort, client.getLocalPort());
  writeMember(writer, TcpVariable::RequestMethod, HTTP::ConvertMethodToString(client.getMethod()));
  writeMember(writer, TcpVariable::InitialTimeToWait, client.getRequestInitialTimeToWait());
  writeMember(writer, TcpVariable::Duration, client.getRequestDuration());
  // The flag is written as the integer 1 or 0, not as a JSON boolean.
  writeMember(writer, TcpVariable::Latency, client.isLatencyEnabled() ? 1 : 0);
  writeMember(writer, TcpVariable::TimeOffset, device.timeOffset());
  // These three members are written only when set, so a zero rate limit, a zero type of service or
  // a disabled restart is sent as a missing member.
  if (client.getRateLimit() != 0) writeMember(writer, TcpVariable::RateLimit, client.getRateLimit());
  if (client.getTypeOfService() != 0) writeMember(writer, TcpVariable::Tos, client.getTypeOfService());
  if (client.isTcpRestartEnabled()) writeMember(writer, TcpVariable::TcpRestart, 1);
  writeMember(writer, TcpVariable::Url, client.getRequestUrl());
  writer.EndObject();
}

void writeMonitor(ReplyWriter& writer, const RPCNetworkInfoMonitor& monitor) {
  writer.StartObject();
  writeMember(writer, ScenarioVariable::Id, monitor.getIndex());
  // The monitor type written is the Wi-Fi keyword for every network-information monitor.
  writeMember(writer, MonitorVariable::MonitorType, ToString(MonitorVariable::Wifi));
  writeKey(writer, MonitorVariable::Monitor);
  writer.StartObject();
  writeMember(writer, MonitorVariable::ResultInterval, monitor.getIntervalDuration());
  writer.EndObject();
  writer.EndObject();
}

// Takes containers of pairs whose second is a pointer to the test object, and writes one element
// per entry in the container's iteration order.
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

  // Read once, so that both passes below walk the same list of frames.
  const RPCStream::Frames frames = stream.getFrames();
  bool tagged = false;
  writeKey(writer, StreamVariable::ContentList);
  writer.StartArray();
  for (const auto& frame : frames) {
    const std::string bytes = frame->getBytes();
    writer.String(bytes.c_str(), static_cast<rapidjson::SizeType>(bytes.size()));
    // Set as soon as any frame has tagging enabled.
    tagged = tagged || frame->tagSettings().enabled;
  }
  writer.EndArray();
  // Written only when some frame is tagged. It then holds one object per frame, in content-list
  // order, with an empty object for an untagged frame so the positions line up. For example, three
  // frames with only the second tagged give [{}, {position, time offset}, {}].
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
  // Read before anything is written, so if it throws, the scenario object has not been opened yet;
  // the key the caller wrote is already out.
  const std::int64_t duration = scenario.getDuration();
  writer.StartObject();
  writeMember(writer, ScenarioVariable::ScenarioId, scenario.id());
  writeMember(writer, ScenarioVariable::Duration, duration);
  writeKey(writer, ScenarioVariable::Flows);
  writer.StartArray();
  writeFlows(writer, scenario.getHTTPClients(),
             [&writer, &device](const RPCHTTPClient& c) { writeHTTPClientFlow(writer, c, device); });
  writeFlows(writer, scenario.getTriggers(), [&writer](const RPCTriggerBasic& t) { writeTriggerFlow(writer, t); });
  writeFlows(writer, scenario.getStreams(),
             [&writer, &device](const RPCStream& s) { writeStreamFlow(writer, s, device); });
  writeFlows(writer, scenario.getLatencyBasics(),
             [&writer, &device](const RPCLatencyBasic& l) { writeLatencyBasicFlow(writer, l, device); });
  writeFlows(writer, scenario.getLatencyDistributions(),
             [&writer, &device](const RPCLatencyDistribution& l) { writeLatencyDistributionFlow(writer, l, device); });
  writer.EndArray();
  writeKey(writer, ScenarioVariable::Monitors);
  writer.StartArray();
  // Monitors are written after every flow, each with its own index as id.
  for (const auto& monitor : scenario.getNetworkInfoMonitors()) writeMonitor(writer, *monitor.second);
  writer.EndArray();
  // Returns the writer's result for closing the scenario object.
  return writer.EndObject();
}

}  // namespace Json
}  // namespace Calverin
