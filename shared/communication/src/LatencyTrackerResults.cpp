/*
 * Maps latency tracker counter ids to printable names through one static table; both the string
 * conversion and the stream operator go through the same lookup.
 */
#include <Calverin/Communication/LatencyTrackerResults.h>

namespace Calverin {
namespace Communication {
namespace Latency {
namespace Tracker {

namespace {

// Ids and names: the shared frame counters, the latency frame counters, then the histogram
// settings and packet outcome counters at 210 to 280 in steps of 10.
const Records::CounterName kNames[] = {
    CALVERIN_COMMON_FRAME_COUNTERS(CALVERIN_COUNTER_NAME)
    CALVERIN_LATENCY_FRAME_COUNTERS(CALVERIN_COUNTER_NAME)
    {210, "Resolution"},
    {220, "RangeMinimum"},
    {230, "RangeMaximum"},
    {240, "BucketWidth"},
    {250, "BucketCount"},
    {260, "PacketCountInvalid"},
    {270, "PacketCountBelowMinimum"},
    {280, "PacketCountAboveMaximum"},
};

}  // namespace

// Looks the id up by its integer value; what an unlisted id yields is decided by Records::NameOr.
std::string ConvertCounterId(CounterId id) {
  return Records::NameOr(kNames, static_cast<int>(id), "CounterId");
}

std::ostream& operator<<(std::ostream& os, CounterId id) { return os << ConvertCounterId(id); }

}  // namespace Tracker
}  // namespace Latency
}  // namespace Communication
}  // namespace Calverin
