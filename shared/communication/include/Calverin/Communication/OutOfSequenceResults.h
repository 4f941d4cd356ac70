#pragma once

#include <Calverin/Communication/CounterRecords.h>

#include <ostream>
#include <string>
#include <vector>

namespace Calverin {
namespace Communication {
namespace OutOfSequence {

enum CounterId : int {
  CALVERIN_COMMON_FRAME_COUNTERS(CALVERIN_COUNTER_ENUMERATOR)
  OutOfSequenceCount = 170,
  InvalidSequenceCount = 180,
  IntervalDuration = 190,
};

// The counter's name; values outside the enumeration get a text of their own.
std::string ConvertCounterId(CounterId id);
std::ostream& operator<<(std::ostream& os, CounterId id);

using Counters = StaticMap<CounterId, long, 10>;

using Result = Records::CounterResult<Counters>;
using History = Records::CounterHistory<Counters>;

}  // namespace OutOfSequence
}  // namespace Communication
}  // namespace Calverin
