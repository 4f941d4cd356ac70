#pragma once

#include <Calverin/Communication/FrameResults.h>
#include <Calverin/DeviceCapabilities.h>
#include <Calverin/RPC/ServerObject.h>
#include <Calverin/ResultObject.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Calverin {

class RPCStream;

// The one frame of a device stream: its bytes, the time tag the device writes into it, and
// the transmit counters of the last run. Made and held by its stream, which outlives it.
class RPCFrame : public RPC::ServerObject<RPCFrame>, public std::enable_shared_from_this<RPCFrame> {
 public:
  using CounterMap = Communication::Frame::Counters;

  struct TimeTagSettings {
    std::int32_t format = 2;  // the only time-stamp format of a device frame
    bool enabled = false;
    std::int32_t position = 8;
  };
  static constexpr std::int32_t kAutomaticTagPosition = 8;

  explicit RPCFrame(RPCStream& stream);
  ~RPCFrame() override;

  // Lower-case hexadecimal, two digits a byte.
  std::string getBytes() const;
  void setBytes(std::vector<std::uint8_t> bytes);
  const TimeTagSettings& tagSettings() const;
  void enableTag(bool enabled);
  void setTagPosition(std::int32_t position);

  // A time tag needs a device that sends time-tagged streams; ValidationFailedException.
  void validate(const DeviceCapabilities& capabilities) const;
  void processResults(const ResultObject& result);

  // No entries until a run with intervals; then the last cumulative map.
  const CounterMap& cumulativeSnapshot() const;
  // Both hand their history out whole and keep nothing.
  std::vector<CounterMap> cumulativeHistoryCounters();
  std::vector<CounterMap> historyCounters();

  // The stream's interval.
  std::int64_t getIntervalDuration() const;
  void setIntervalDuration(std::int64_t duration);

  // Leaves the stream; the frame ends with the last reference.
  void destroy();

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
