#include <Calverin/Communication/StreamRuntimeStatus.h>

#include <chrono>

namespace Calverin {
namespace Communication {
namespace Stream {

RuntimeStatusResult::RuntimeStatusResult()
    : mTimestamp(std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count()),
      mStatus{{Active, 1}, {ErrorStatus, 0}, {ErrorSource, 0}} {}

}  // namespace Stream
}  // namespace Communication
}  // namespace Calverin
