#pragma once

#include <Calverin/Stack/HTTPSupport.h>

#include <cstdint>
#include <limits>
#include <string>

namespace Calverin {
namespace Stack {

// What a multi-flow client asks of one flow; the server learns it from the request location.
struct HTTPMultiRequestParams {
  // Size or time not given.
  static constexpr std::int64_t None = std::numeric_limits<std::int64_t>::max();

  HTTPMethod mMethod = HTTPMethod::GET;
  // Bytes the data sender puts on the connection, its header included.
  std::int64_t mSize = None;
  // Nanoseconds the server keeps the flow going.
  std::int64_t mTime = None;
  // Bytes per second of the data sender; 0 unpaced.
  std::int64_t mRate = 0;

  // "/random?rate=<rate>[&time=<seconds>][&size=<bytes>]", the keys always in this order.
  std::string getRequestLocation() const;
};

}  // namespace Stack
}  // namespace Calverin
