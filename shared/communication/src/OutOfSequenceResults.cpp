/*
 * Gives out-of-sequence counter ids printable names from one static table used by both the
 * conversion and the stream operator.
 */
#include <Calverin/Communication/OutOfSequenceResults.h>

namespace Calverin {
namespace Communication {
namespace OutOfSequence {

namespace {

// The shared frame counters followed by this measurement's own counters at 170, 180 and 190.
const Records::CounterName kNames[] = {
    CALVERIN_COMMON_FRAME_COUNTERS(CALVERIN_COUNTER_NAME)
    {170, "OutOfSequenceCount"},
    {180, "InvalidSequenceCount"},
    {190, "IntervalDuration"},
};

}  // namespace

std::string ConvertCounterId(CounterId id) {
  return Records::NameOr(kNames, static_cast<int>(id), "CounterId");
}

std::ostream& operator<<(std::ostream& os, CounterId id) { return os << ConvertCounterId(id); }

}  // namespace OutOfSequence
}  // namespace Communication
}  // namespace Calverin
