/*
 * Names stream counter ids from one static table; the stream operator prints the same name.
 */
#include <Calverin/Communication/StreamCounters.h>

namespace Calverin {
namespace Communication {
namespace Stream {

namespace {

const Records::CounterName kNames[] = {
    CALVERIN_COMMON_FRAME_COUNTERS(CALVERIN_COUNTER_NAME)
    {170, "IntervalDuration"},
};

}  // namespace

// Unlike the other counter tables, an id missing from kNames yields the literal "UNKNOWN".
std::string ConvertCounterId(const CounterId& id) {
  const char* name = Records::FindName(kNames, static_cast<int>(id));
  return name ? name : "UNKNOWN";
}

std::ostream& operator<<(std::ostream& os, const CounterId& id) { return os << ConvertCounterId(id); }

}  // namespace Stream
}  // namespace Communication
}  // namespace Calverin
