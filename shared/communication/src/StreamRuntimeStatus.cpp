/*
 * Sets up a runtime status result stamped with its construction time.
 */
#include <Calverin/Communication/StreamRuntimeStatus.h>
#include <Calverin/Time/Nanoseconds.h>

#include <chrono>

namespace Calverin {
namespace Communication {
namespace Stream {

// The status starts as active with no error and no error source.
RuntimeStatusResult::RuntimeStatusResult()
    : mTimestamp(SystemNanosNow()),
      mStatus{{Active, 1}, {ErrorStatus, 0}, {ErrorSource, 0}} {}

}  // namespace Stream
}  // namespace Communication
}  // namespace Calverin
