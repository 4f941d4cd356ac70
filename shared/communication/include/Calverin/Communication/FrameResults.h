#pragma once

#include <Calverin/Communication/CounterRecords.h>

#include <ostream>
#include <string>
#include <vector>

namespace Calverin {
namespace Communication {
namespace Frame {

enum CounterId : int {
  CALVERIN_COMMON_FRAME_COUNTERS(CALVERIN_COUNTER_ENUMERATOR)
  IntervalDuration = 170,
};

// The counter's name; values outside the enumeration get a text of their own.
std::string ConvertCounterId(CounterId id);
std::ostream& operator<<(std::ostream& os, CounterId id);

using Counters = StaticMap<CounterId, long, 8>;

using Result = Records::CounterResult<Counters>;
using History = Records::CounterHistory<Counters>;
// Counters with the number of frames per frame size.
using FrameSizeModifierResult = Records::SizedCounterResult<Counters>;

}  // namespace Frame
}  // namespace Communication
}  // namespace Calverin
