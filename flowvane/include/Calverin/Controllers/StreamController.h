#pragma once

#include <Calverin/Communication/StreamCounters.h>
#include <Calverin/Communication/StreamRuntimeStatus.h>
#include <Calverin/Controllers/Controller.h>
#include <Calverin/Controllers/SchedulableController.h>
#include <Calverin/Stack/Internal.h>

#include <chrono>
#include <cstdint>
#include <memory>

namespace Calverin {

namespace RPC {
class ClientSession;
}
class FlowvanePortController;
class Stream;
class StreamStartSchedule;

// One transmit stream of a traffic port as clients see it. Owns the engine's Stream, which
// its frame children fill with templates; checks and forwards the configuration, starts and
// stops the stream under the port's TxLock, accounts its bandwidth while it is active and
// reads its counters and history. Its one schedule, a StreamStartSchedule, starts the
// stream when it is prepared. RPC thread only, apart from the transmit thread's callbacks.
class StreamController : public Controller<StreamController>, public SchedulableController {
 public:
  // The new stream is a child of the port. The session only hosts a tick listener, which
  // leaves it when the stream ends or the session closes, whichever comes first.
  static StreamController& Create(FlowvanePortController& port, RPC::ClientSession& session);

  // Use Create; public for the parent's createChild.
  StreamController(FlowvanePortController& port, RPC::ClientSession& session);
  ~StreamController() override;

  Stream& getStream();
  const Stream& getStream() const;
  // True while the stream is starting or active: configuration is refused then.
  bool isRunning() const;

  // Each refused with Stream::ConfigAttemptedDuringRun while running.
  void setNumberOfPackets(std::uint64_t frames);  // all ones: unlimited
  void setInterframeGap(std::chrono::nanoseconds gap);
  void setInitialTimeToWait(std::chrono::nanoseconds wait);
  void setMultipleBurstModifier(std::chrono::nanoseconds gap, std::int64_t size);
  // Not supported: always ConfigError.
  void setNormalDistributionModifier(std::int64_t value);

  // Starts now; a stream already starting or active is left as it is.
  void start();
  void stop();
  void prepareSchedule(Stack::External, StreamStartSchedule& schedule);
  void executeSchedule(Stack::Internal, StreamStartSchedule& schedule);
  StreamStartSchedule& getStartSchedule();

  Communication::Stream::RuntimeStatusResult getRuntimeStatus() const;

  std::int64_t getSnapshotInterval() const;
  void setSnapshotInterval(std::chrono::nanoseconds interval);
  std::int64_t getSnapshotBufferLength() const;
  void setSnapshotBufferLength(std::int64_t length);
  Communication::Stream::StreamResult getCurrentCounters();
  // Consumes the closed windows it returns.
  Communication::Stream::History getHistoryCounters();
  void clearCounters();

  void do_finalize() override;

  class Impl;

 private:
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
