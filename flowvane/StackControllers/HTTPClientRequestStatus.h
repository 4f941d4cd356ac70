#pragma once

#include <Calverin/Communication/HTTPSessionInfoResults.h>

#include <atomic>
#include <iosfwd>

namespace Calverin {
namespace Communication {
namespace HTTP {
// "Configuration" ... "Error"; any other value as "(Invalid state: <n>)".
std::ostream& operator<<(std::ostream& os, RequestStatus status);
}  // namespace HTTP
}  // namespace Communication

// The status of an HTTP client's request, which only moves forward: a lower value is
// refused (and logged at TRACE). Any thread.
class HTTPRequestStatusWrapper {
 public:
  using Status = Communication::HTTP::RequestStatus;

  Status get() const { return mStatus.load(); }
  // `where` is the source position that asks, for the announcement line.
  void set(Status status, const char* where);

 private:
  std::atomic<Status> mStatus{Status::Configuration};
};

}  // namespace Calverin
