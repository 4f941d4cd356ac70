/*
 * Prints request statuses by name and keeps a request status that only moves forward. set()
 * retries a compare-and-swap until it either stores the new status or finds a stored status that
 * is higher.
 */
#include "StackControllers/HTTPClientRequestStatus.h"

#include <Calverin/Logging/LogHelper.h>

#include <ostream>

namespace Calverin {

namespace Communication {
namespace HTTP {

std::ostream& operator<<(std::ostream& os, RequestStatus status) {
  switch (status) {
    case RequestStatus::Configuration: return os << "Configuration";
    case RequestStatus::Scheduled: return os << "Scheduled";
    case RequestStatus::Connecting: return os << "Connecting";
    case RequestStatus::Running: return os << "Running";
    case RequestStatus::Finished: return os << "Finished";
    case RequestStatus::Stopped: return os << "Stopped";
    case RequestStatus::Error: return os << "Error";
  }
  // Reached only for a value outside the listed enumerators, e.g. an integer cast to
  // RequestStatus; the number is printed so the log still shows it.
  return os << "(Invalid state: " << static_cast<std::int32_t>(status) << ")";
}

}  // namespace HTTP
}  // namespace Communication

void HTTPRequestStatusWrapper::set(Status status, const char* where) {
  FV_LOG(INFO) << where << ": SET_REQUEST_STATUS(" << status << ")";
  Status current = mStatus.load();
  while (true) {
    // Statuses are compared by their underlying integer values. An equal status passes this test,
    // so setting the current status again succeeds and logs a change from X to X.
    if (static_cast<std::int32_t>(status) < static_cast<std::int32_t>(current)) {
      FV_LOG(TRACE) << "HTTPClientController: state change does not advance: inRequestStatus=" << status
                    << " mRequestStatus=" << current;
      return;
    }
    // On failure compare_exchange_weak reloads `current` (it can also fail spuriously), so the
    // loop retests the newer value before trying again.
    if (mStatus.compare_exchange_weak(current, status)) break;
  }
  FV_LOG(TRACE) << "HTTPClientController: Change request status: " << current << " => " << status;
}

}  // namespace Calverin
