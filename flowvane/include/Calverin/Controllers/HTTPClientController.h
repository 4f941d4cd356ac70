#pragma once

#include <Calverin/Communication/HTTPSessionInfoResults.h>
#include <Calverin/Communication/RangedValue.h>
#include <Calverin/Controllers/Controller.h>
#include <Calverin/Controllers/SchedulableController.h>
#include <Calverin/Stack/Internal.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Calverin {

class FlowvanePortController;
class HTTPPageRequestSchedule;

namespace Stack {
class HTTPSession;
}

namespace Communication {
namespace HTTP {
enum class RequestStartType : std::int32_t { Direct = 1, Scheduled = 2 };
}  // namespace HTTP
}  // namespace Communication

// One HTTP test request of a traffic port as clients see it: its destination and kind,
// the TCP options of its connection, the history settings of its statistics and its
// status, which only moves forward. It runs once, at once or through its page-request
// schedule. RPC thread, except executeSchedule; stack work is handed over and waited for.
class HTTPClientController : public Controller<HTTPClientController>, public SchedulableController {
 public:
  static HTTPClientController& Create(FlowvanePortController& port);
  explicit HTTPClientController(FlowvanePortController& port);
  ~HTTPClientController() override;

  std::string getClientId() const;
  std::string getServerId() const;
  std::string getServerClientId() const;

  void setRemoteAddress(const std::string& text);
  std::string getRemoteAddress();
  void setRemotePort(int port);
  int getRemotePort() const;
  void setRequestURI(const std::string& uri);
  std::string getRequestURI() const;
  void setRequestPage(const std::string& page);
  std::string getRequestPage() const;
  void setLocalPort(int port);
  int getLocalPort() const;

  void setRequestSize(long size);
  void setRequestDuration(long nanoseconds);
  void setRateLimit(long rate);
  void setMethod(const std::string& method);
  std::string getMethod() const;

  void setMaximumSegmentSize(int size);
  std::uint16_t getMaximumSegmentSize() const;
  void setReceiveWindow(int window);
  std::uint16_t getReceiveWindow() const;
  void setInitialWindowSize(int window) { setReceiveWindow(window); }
  std::uint16_t getInitialWindowSize() const { return getReceiveWindow(); }
  void setReceiveWindowScale(int scale);
  std::uint8_t getReceiveWindowScale() const;
  void setWindowScaleEnabled(bool enabled);
  bool isWindowScaleEnabled() const;
  void setSlowStartThreshold(Communication::RangedValue<int, 1, 2147483647> threshold);
  int getSlowStartThreshold() const;
  void setTypeOfService(int tos);
  void setFlowLabel(int label);
  void setCongestionAvoidanceAlgorithm(const std::string& name);
  std::string getCongestionAvoidanceAlgorithm() const;

  // Configuration only; an interval or a length below 1 is refused with InvalidConfig.
  void setHistoryIntervalDuration(long nanoseconds);
  void setHistoryBufferLength(long length);
  void setTcpHistoryIntervalDuration(long nanoseconds);
  void setTcpHistoryBufferLength(long length);
  long getHistoryIntervalDuration() const;
  long getHistoryBufferLength() const;
  long getTcpHistoryIntervalDuration() const;
  long getTcpHistoryBufferLength() const;

  void setCaptureEnabled(bool enabled);
  // At most what one reply can carry.
  std::string getCapture() const;
  void clearCapture();
  void setLatencyEnabled(bool enabled);

  void startRequest();
  void stopRequest();
  Communication::HTTP::RequestStatus getRequestStatus() const;
  bool isFinished() const;
  bool hasSession() const;
  void rethrowException() const;
  // The request's session: the stored cause in Error, else SessionUnavailable without one.
  Stack::HTTPSession& getHTTPSession() const;

  HTTPPageRequestSchedule& createPageRequestSchedule();
  void setRequestStartType(Communication::HTTP::RequestStartType type);
  void setInitialTimeToWait(long nanoseconds);
  void prepareSchedule(Stack::External, HTTPPageRequestSchedule& schedule);
  void executeSchedule(Stack::Internal, HTTPPageRequestSchedule& schedule);

  void do_finalize() override;

  class Impl;

 private:
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
