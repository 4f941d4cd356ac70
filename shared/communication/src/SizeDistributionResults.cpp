/*
 * Names the size distribution counter ids from one static table shared by the conversion and the
 * stream operator.
 */
#include <Calverin/Communication/SizeDistributionResults.h>

namespace Calverin {
namespace Communication {
namespace SizeDistribution {

namespace {

// The shared frame counters plus the counts of packets below and above the measured size range.
const Records::CounterName kNames[] = {
    CALVERIN_COMMON_FRAME_COUNTERS(CALVERIN_COUNTER_NAME)
    {170, "PacketCountBelowMinimum"},
    {180, "PacketCountAboveMaximum"},
};

}  // namespace

std::string ConvertCounterId(CounterId id) {
  return Records::NameOr(kNames, static_cast<int>(id), "CounterId");
}

std::ostream& operator<<(std::ostream& os, CounterId id) { return os << ConvertCounterId(id); }

}  // namespace SizeDistribution
}  // namespace Communication
}  // namespace Calverin
