/*
 * Names frame counter ids from a table that joins the common frame counters with IntervalDuration
 * at 170. Any other id prints with the prefix "Frame.CounterId".
 */
#include <Calverin/Communication/FrameResults.h>

namespace Calverin {
namespace Communication {
namespace Frame {

namespace {

const Records::CounterName kNames[] = {
    CALVERIN_COMMON_FRAME_COUNTERS(CALVERIN_COUNTER_NAME)
    {170, "IntervalDuration"},
};

}  // namespace

std::string ConvertCounterId(CounterId id) {
  return Records::NameOr(kNames, static_cast<int>(id), "Frame.CounterId");
}

std::ostream& operator<<(std::ostream& os, CounterId id) { return os << ConvertCounterId(id); }

}  // namespace Frame
}  // namespace Communication
}  // namespace Calverin
