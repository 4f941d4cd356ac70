#pragma once

#include <Calverin/Communication/CounterRecords.h>

#include <ostream>
#include <string>
#include <vector>

namespace Calverin {
namespace Communication {
namespace Stream {

enum CounterId : int {
  CALVERIN_COMMON_FRAME_COUNTERS(CALVERIN_COUNTER_ENUMERATOR)
  IntervalDuration = 170,
};

// The counter's name; values outside the enumeration get a text of their own.
std::string ConvertCounterId(const CounterId& id);
std::ostream& operator<<(std::ostream& os, const CounterId& id);

using Counters = StaticMap<CounterId, long, 8>;

using StreamResult = Records::CounterResult<Counters>;
using History = Records::CounterHistory<Counters>;

}  // namespace Stream
}  // namespace Communication
}  // namespace Calverin
