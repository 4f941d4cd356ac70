#include <Calverin/Communication/StreamCounters.h>

namespace Calverin {
namespace Communication {
namespace Stream {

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

std::string ConvertCounterId(const CounterId& id) {
  if (const char* name = Records::FindName(kNames, sizeof kNames / sizeof kNames[0], static_cast<int>(id)))
    return name;
  return std::string("UNKNOWN");
}

std::ostream& operator<<(std::ostream& os, const CounterId& id) { return os << ConvertCounterId(id); }

}  // namespace Stream
}  // namespace Communication
}  // namespace Calverin
