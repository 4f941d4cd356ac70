#pragma once

#include <Calverin/Communication/CounterRecords.h>

#include <ostream>
#include <string>
#include <vector>

namespace Calverin {
namespace Communication {
namespace Stream {

enum CounterId : int {
  PacketCount = 100,
  ByteCount = 110,
  Timestamp = 120,
  TimestampFirst = 130,
  TimestampLast = 140,
  FramesizeMinimum = 150,
  FramesizeMaximum = 160,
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
