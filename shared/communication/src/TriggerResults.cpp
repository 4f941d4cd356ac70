#include <Calverin/Communication/TriggerResults.h>

namespace Calverin {
namespace Communication {
namespace Trigger {

namespace {

const std::pair<int, const char*> kNames[] = {
    {100, "PacketCount"},
    {110, "ByteCount"},
    {120, "Timestamp"},
    {130, "TimestampFirst"},
    {140, "TimestampLast"},
    {150, "FramesizeMinimum"},
    {160, "FramesizeMaximum"},
    {170, "IntervalDuration"},
};

}  // namespace

std::string ConvertTriggerCounterId(CounterId id) {
  if (const char* name = Records::FindName(kNames, sizeof kNames / sizeof kNames[0], static_cast<int>(id)))
    return name;
  return "Trigger::CounterId(" + std::to_string(static_cast<int>(id)) + ")";
}

std::ostream& operator<<(std::ostream& os, CounterId id) { return os << ConvertTriggerCounterId(id); }

}  // namespace Trigger
}  // namespace Communication
}  // namespace Calverin
