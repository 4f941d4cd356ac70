/*
 * Names basic latency counter ids from a table that joins the common and latency frame counters
 * with 210 and 220. Unmatched ids fall back to "CounterId" text.
 */
#include <Calverin/Communication/LatencyBasicResults.h>

namespace Calverin {
namespace Communication {
namespace Latency {
namespace Basic {

namespace {

const Records::CounterName kNames[] = {
    CALVERIN_COMMON_FRAME_COUNTERS(CALVERIN_COUNTER_NAME)
    CALVERIN_LATENCY_FRAME_COUNTERS(CALVERIN_COUNTER_NAME)
    {210, "PacketCountInvalid"},
    {220, "IntervalDuration"},
};

}  // namespace

std::string ConvertCounterId(CounterId id) {
  // Unlike Frame's prefix, this one carries no namespace, so unmatched ids from different families
  // print alike.
  return Records::NameOr(kNames, static_cast<int>(id), "CounterId");
}

std::ostream& operator<<(std::ostream& os, CounterId id) { return os << ConvertCounterId(id); }

}  // namespace Basic
}  // namespace Latency
}  // namespace Communication
}  // namespace Calverin
