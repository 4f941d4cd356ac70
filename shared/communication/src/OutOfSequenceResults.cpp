#include <Calverin/Communication/OutOfSequenceResults.h>

namespace Calverin {
namespace Communication {
namespace OutOfSequence {

namespace {

const std::pair<int, const char*> kNames[] = {
    {100, "PacketCount"},
    {110, "ByteCount"},
    {120, "Timestamp"},
    {130, "TimestampFirst"},
    {140, "TimestampLast"},
    {150, "FramesizeMinimum"},
    {160, "FramesizeMaximum"},
    {170, "OutOfSequenceCount"},
    {180, "InvalidSequenceCount"},
    {190, "IntervalDuration"},
};

}  // namespace

std::string ConvertCounterId(CounterId id) {
  if (const char* name = Records::FindName(kNames, sizeof kNames / sizeof kNames[0], static_cast<int>(id)))
    return name;
  return "CounterId(" + std::to_string(static_cast<int>(id)) + ")";
}

std::ostream& operator<<(std::ostream& os, CounterId id) { return os << ConvertCounterId(id); }

}  // namespace OutOfSequence
}  // namespace Communication
}  // namespace Calverin
