/*
 * Names trigger counter ids from one static table used by both conversion and stream output.
 */
#include <Calverin/Communication/TriggerResults.h>

namespace Calverin {
namespace Communication {
namespace Trigger {

namespace {

const Records::CounterName kNames[] = {
    CALVERIN_COMMON_FRAME_COUNTERS(CALVERIN_COUNTER_NAME)
    {170, "IntervalDuration"},
};

}  // namespace

// "Trigger::CounterId" is passed to NameOr in place of the plain "CounterId" the other tables
// pass.
std::string ConvertTriggerCounterId(CounterId id) {
  return Records::NameOr(kNames, static_cast<int>(id), "Trigger::CounterId");
}

std::ostream& operator<<(std::ostream& os, CounterId id) { return os << ConvertTriggerCounterId(id); }

}  // namespace Trigger
}  // namespace Communication
}  // namespace Calverin
