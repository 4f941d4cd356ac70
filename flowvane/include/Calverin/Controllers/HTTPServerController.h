#pragma once

#include <Calverin/Communication/RangedValue.h>
#include <Calverin/Controllers/Controller.h>

#include <memory>
#include <string>
#include <vector>

namespace Calverin {

class FlowvanePortController;

namespace Stack {
class HTTPSession;
}

// The HTTP test-traffic server of a traffic port as clients see it: the TCP options it
// listens with, its start and stop, and the server side of the sessions it served, kept
// under the server-client identifier of their request. RPC thread; the engine and its
// sessions live on the stack thread, and the kept sessions are shared under a mutex.
class HTTPServerController : public Controller<HTTPServerController> {
 public:
  // At most this many sessions are kept; later ones are served, not kept.
  static constexpr std::size_t MaximumKeptSessions = 10000;

  static HTTPServerController& Create(FlowvanePortController& port);
  explicit HTTPServerController(FlowvanePortController& port);
  ~HTTPServerController() override;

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
  int getReceiveWindowScale() const;
  void setSlowStartThreshold(Communication::RangedValue<int, 1, 2147483647> threshold);
  int getSlowStartThreshold() const;
  void setCongestionAvoidanceAlgorithm(const std::string& name);
  std::string getCongestionAvoidanceAlgorithm() const;
  // An interval or a length below 1 is refused with InvalidConfig.
  void setTcpHistoryIntervalDuration(long nanoseconds);
  long getTcpHistoryIntervalDuration() const;
  void setTcpHistoryBufferLength(long length);
  long getTcpHistoryBufferLength() const;
  void setHistoryIntervalDuration(long nanoseconds);
  long getHistoryIntervalDuration() const;
  void setHistoryBufferLength(long length);
  long getHistoryBufferLength() const;

  void storeSessions(bool store);
  std::vector<std::string> getClientIdentifiers() const;
  // SessionUnavailable with the key when none is kept under it.
  Stack::HTTPSession& getHTTPSession(const std::string& key) const;
  void removeHTTPSession(Stack::HTTPSession& session);

  void do_finalize() override;

  // "/a/b/c" gives "a/b"; InvalidRequestURI without a leading "/" or a third "/".
  static std::string ExtractServerClientId(const std::string& location);

  class Impl;

 private:
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
