#pragma once

#include <Calverin/Communication/CounterRecords.h>

#include <ostream>
#include <string>
#include <vector>

namespace Calverin {
namespace Communication {
namespace SizeDistribution {

enum CounterId : int {
  CALVERIN_COMMON_FRAME_COUNTERS(CALVERIN_COUNTER_ENUMERATOR)
  PacketCountBelowMinimum = 170,
  PacketCountAboveMaximum = 180,
};

// The counter's name; values outside the enumeration get a text of their own.
std::string ConvertCounterId(CounterId id);
std::ostream& operator<<(std::ostream& os, CounterId id);

using Counters = StaticMap<CounterId, long, 9>;

using SizeDistributionCounters = Records::SizedCounterResult<Counters>;

}  // namespace SizeDistribution
}  // namespace Communication
}  // namespace Calverin
