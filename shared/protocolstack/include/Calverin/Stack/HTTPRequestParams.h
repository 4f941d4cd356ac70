#pragma once

#include <Calverin/Stack/HTTPSupport.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace Calverin {
namespace Stack {

// The description of one HTTP test request, from which the client builds its request.
struct HTTPRequestParams {
  HTTPMethod method = HTTPMethod::GET;
  HTTPRequestType requestType = HTTPRequestType::Size;
  // Size: bytes; Time: nanoseconds.
  std::int64_t requestValue = 0;
  // Bytes per second, 0 for no limit.
  std::int64_t rate = 0;
  std::string serverId;
  std::string clientId;
  // Sent unchanged for a URI request.
  std::string location;
  bool latency = false;
  std::chrono::nanoseconds snapshotInterval = std::chrono::seconds(1);
  std::int64_t snapshotHistoryLength = 6;

  // "/<server>/<client>/<size>?rate=<r>" or ".../time?ns=<t>&rate=<r>", "&latency=1" with latency.
  std::string getRequestLocation() const;
};

}  // namespace Stack
}  // namespace Calverin
