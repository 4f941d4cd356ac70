#pragma once

#include <Calverin/Communication/StreamCounters.h>
#include <Calverin/IPAddress.h>
#include <Calverin/RPC/ServerObject.h>
#include <Calverin/ResultObject.h>
#include <Calverin/ScenarioObject.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Calverin {

class RPCFrame;
class Scenario;

// A train of UDP frames that a device sends: a number of frames one gap apart after an
// initial wait, from a local port to a remote address and port, all made from the stream's
// one frame. RPC thread only; the settings change under the scenario's settings mutex.
class RPCStream : public RPC::ServerObject<RPCStream>,
                  public std::enable_shared_from_this<RPCStream>,
                  public ScenarioObject {
 public:
  using CounterMap = Communication::Stream::Counters;
  using Frames = std::vector<std::shared_ptr<RPCFrame>>;

  RPCStream(Scenario& scenario, std::int32_t index);
  ~RPCStream() override;

  std::int64_t getInitialTimeToWait() const;
  void setInitialTimeToWait(std::int64_t wait);  // 0 and above
  std::int64_t getNumberOfFrames() const;
  void setNumberOfFrames(std::int64_t count);  // 1 and above
  std::int64_t getTypeOfService() const;
  void setTypeOfService(std::int64_t tos);  // 0 to 255
  std::int64_t getInterFrameGap() const;
  void setInterFrameGap(std::int64_t gap);  // 1 and above
  std::int64_t getIntervalDuration() const;
  void setIntervalDuration(std::int64_t duration);
  std::int64_t getLocalPort() const;
  void setLocalPort(std::int64_t port);
  std::int64_t getRemotePort() const;
  void setRemotePort(std::int64_t port);
  IPAddress getRemoteAddress() const;
  std::string getRemoteAddressText() const;
  void setRemoteAddress(const std::string& text);

  // The stream's one frame; Communication::OnlyOneFrameAllowed while it has one.
  std::shared_ptr<RPCFrame> createFrame();
  void removeFrame(const RPCFrame& frame);
  Frames getFrames() const;
  // The scenario's settings mutex, which the frame's settings change under too.
  Scenario& scenario() const;

  CounterMap getCounters() const;
  std::vector<CounterMap> historyCounters();
  std::vector<CounterMap> cumulativeHistoryCounters();

  void destroy();
  // Replaces both histories with those of the run, then hands the result to the frame.
  void processResults(const ResultObject& result);

  std::int64_t durationContribution() const override;
  void validate(const DeviceCapabilities& capabilities) const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

// The maps that a stream and its frame make of one snapshot: the counts, the snapshot's
// time and the interval; with `runTimes`, the run's first and last time too, when the
// device sent a first one.
template <typename Map>
Map MakeTransmitCounters(std::int64_t packets, std::int64_t bytes, std::int64_t timestamp, const ResultObject& result,
                         bool runTimes) {
  using Id = typename Map::first_type::value_type;
  Map map;
  map.add(static_cast<Id>(Communication::Stream::PacketCount), packets);
  map.add(static_cast<Id>(Communication::Stream::ByteCount), bytes);
  map.add(static_cast<Id>(Communication::Stream::Timestamp), timestamp);
  map.add(static_cast<Id>(Communication::Stream::IntervalDuration), kIntervalDuration);
  if (runTimes && result.timestampFirst != 0) {
    map.add(static_cast<Id>(Communication::Stream::TimestampFirst), result.timestampFirst);
    map.add(static_cast<Id>(Communication::Stream::TimestampLast), result.timestampLast);
  }
  return map;
}

// The histories of what a device sent, rebuilt from one result: per snapshot that every
// array has, an interval map (with the run's times when `intervalRunTimes`) and a map of the
// running totals (with them).
template <typename Map>
void RebuildTransmitHistories(const ResultObject& result, bool intervalRunTimes, std::vector<Map>& interval,
                              std::vector<Map>& cumulative) {
  interval.clear();
  cumulative.clear();
  std::int64_t packets = 0;
  std::int64_t bytes = 0;
  const std::size_t count = result.snapshotCount();
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t timestamp = result.timestampArray[i];
    interval.push_back(MakeTransmitCounters<Map>(result.packetCountArray[i], result.byteCountArray[i], timestamp, result,
                                                 intervalRunTimes));
    packets += result.packetCountArray[i];
    bytes += result.byteCountArray[i];
    cumulative.push_back(MakeTransmitCounters<Map>(packets, bytes, timestamp, result, true));
  }
}

}  // namespace Calverin
