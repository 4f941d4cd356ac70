#pragma once

#include <Calverin/Communication/CounterRecords.h>

#include <ostream>
#include <string>
#include <vector>

namespace Calverin {
namespace Communication {
namespace Latency {
namespace Basic {

enum CounterId : int {
  CALVERIN_COMMON_FRAME_COUNTERS(CALVERIN_COUNTER_ENUMERATOR)
  CALVERIN_LATENCY_FRAME_COUNTERS(CALVERIN_COUNTER_ENUMERATOR)
  PacketCountInvalid = 210,
  IntervalDuration = 220,
};

// The counter's name; values outside the enumeration get a text of their own.
std::string ConvertCounterId(CounterId id);
std::ostream& operator<<(std::ostream& os, CounterId id);

using Counters = StaticMap<CounterId, long, 13>;

using Result = Records::CounterResult<Counters>;
using History = Records::CounterHistory<Counters>;

}  // namespace Basic
}  // namespace Latency
}  // namespace Communication
}  // namespace Calverin
