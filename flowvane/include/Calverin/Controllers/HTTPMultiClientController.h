#pragma once

#include <Calverin/Communication/HTTPMultiClientResults.h>
#include <Calverin/Communication/RangedValue.h>
#include <Calverin/Controllers/Controller.h>
#include <Calverin/Controllers/SchedulableController.h>
#include <Calverin/Stack/Internal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace Calverin {

class FlowvanePortController;
class HTTPMultiClientStartSchedule;

// The multi-flow HTTP client of a traffic port as clients see it: many flows towards one
// server under concurrency, connection, size, time and rate limits. Settings are taken only
// while the status is Configuration; the client starts at once or through its start
// schedule, runs once, and keeps its results as counter maps. RPC thread; the engine lives
// on the port's stack thread.
class HTTPMultiClientController : public Controller<HTTPMultiClientController>, public SchedulableController {
 public:
  using Status = Communication::HTTP::MultiClient::Status;

  static HTTPMultiClientController& Create(FlowvanePortController& port);
  explicit HTTPMultiClientController(FlowvanePortController& port);
  ~HTTPMultiClientController() override;

  void setRemoteAddress(const std::string& address);
  void setRemotePort(int port);
  // Both ends within 0..65535, first not above last: InvalidRangeBoundaries otherwise.
  void setLocalPortRange(int first, int last);
  std::vector<int> getLocalPortRange() const;
  void setMethod(const std::string& method);
  std::string getMethod() const;
  void setMaximumConcurrentRequests(int count);
  void setMaximumConcurrentConnectionAttempts(int count);
  int getMaximumConcurrentConnectionAttempts() const;
  void setCumulativeConnectionLimit(int count);
  // Bytes per second of each flow; a negative rate is refused with InvalidConfig.
  void setSessionRateLimit(long rate);
  void setTotalDuration(std::chrono::nanoseconds duration);
  void setSessionDuration(std::chrono::nanoseconds duration);
  void setTotalSize(long size);
  void setSessionSize(long size);
  void setInitialTimeToWait(std::chrono::nanoseconds wait);
  void setSnapshotInterval(long nanoseconds);
  long getSnapshotInterval() const;
  void setSnapshotBufferLength(long length);
  long getSnapshotBufferLength() const;

  void setMaximumSegmentSize(int size);
  int getMaximumSegmentSize() const;
  void setReceiveWindow(int window);
  int getReceiveWindow() const;
  void setInitialWindowSize(int window);
  int getInitialWindowSize() const;
  void setReceiveWindowScale(int scale);
  int getReceiveWindowScale() const;
  void setWindowScaleEnabled(bool enabled);
  bool isWindowScaleEnabled() const;
  void setSlowStartThreshold(Communication::RangedValue<int, 1, 2147483647> threshold);
  int getSlowStartThreshold() const;
  void setTypeOfService(int tos);
  void setFlowLabel(int label);
  void setCongestionAvoidanceAlgorithm(const std::string& name);
  std::string getCongestionAvoidanceAlgorithm() const;

  void start();
  void stop();
  Status getStatus() const;
  bool isFinished() const;

  Communication::HTTP::MultiClient::Counters getResultSnapshot() const;
  Communication::HTTP::MultiClient::History getHistory();

  void prepareSchedule(Stack::External, HTTPMultiClientStartSchedule& schedule);
  void executeSchedule(Stack::Internal, HTTPMultiClientStartSchedule& schedule);
  void do_finalize() override;

  class Impl;

 private:
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
