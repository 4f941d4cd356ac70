#pragma once

#include <Calverin/Communication/HTTPMultiClientResults.h>
#include <Calverin/Communication/RangedValue.h>
#include <Calverin/Controllers/Controller.h>

#include <memory>
#include <string>

namespace Calverin {

class FlowvanePortController;

// The multi-flow HTTP server of a traffic port as clients see it: the port and TCP options it
// listens with, its start and stop, and the counters of all its connections together. Settings
// are refused while it runs. RPC thread; the engine lives on the port's stack thread.
class HTTPMultiServerController : public Controller<HTTPMultiServerController> {
 public:
  static HTTPMultiServerController& Create(FlowvanePortController& port);
  explicit HTTPMultiServerController(FlowvanePortController& port);
  ~HTTPMultiServerController() override;

  void start();
  void stop();
  // 0 running, 1 stopped.
  int getStatus() const;

  void setPort(int port);
  int getPort() const;
  void setMaximumSegmentSize(int size);
  int getMaximumSegmentSize() const;
  void setInitialWindowSize(int window);
  int getInitialWindowSize() const;
  void enableWindowScaling(bool enabled);
  bool isWindowScalingEnabled() const;
  void setReceiveWindowScale(int scale);
  int getWindowScaleFactor() const;
  void setSlowStartThreshold(Communication::RangedValue<int, 1, 2147483647> threshold);
  int getSlowStartThreshold() const;
  void setCongestionAvoidanceAlgorithm(const std::string& name);
  std::string getCongestionAvoidanceAlgorithm() const;
  void setSnapshotInterval(long nanoseconds);
  long getSnapshotInterval() const;
  void setSnapshotBufferLength(long length);
  long getSnapshotBufferLength() const;

  Communication::HTTP::MultiClient::Counters getResultSnapshot() const;
  Communication::HTTP::MultiClient::History getHistory();

  void do_finalize() override;

  class Impl;

 private:
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
