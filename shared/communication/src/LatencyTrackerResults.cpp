#include <Calverin/Communication/LatencyTrackerResults.h>

namespace Calverin {
namespace Communication {
namespace Latency {
namespace Tracker {

namespace {

const std::pair<int, const char*> kNames[] = {
    {100, "PacketCount"},
    {110, "ByteCount"},
    {120, "Timestamp"},
    {130, "TimestampFirst"},
    {140, "TimestampLast"},
    {150, "FramesizeMinimum"},
    {160, "FramesizeMaximum"},
    {170, "MinimumLatency"},
    {180, "AverageLatency"},
    {190, "MaximumLatency"},
    {200, "Jitter"},
    {210, "Resolution"},
    {220, "RangeMinimum"},
    {230, "RangeMaximum"},
    {240, "BucketWidth"},
    {250, "BucketCount"},
    {260, "PacketCountInvalid"},
    {270, "PacketCountBelowMinimum"},
    {280, "PacketCountAboveMaximum"},
};

}  // namespace

std::string ConvertCounterId(CounterId id) {
  if (const char* name = Records::FindName(kNames, sizeof kNames / sizeof kNames[0], static_cast<int>(id)))
    return name;
  return "CounterId(" + std::to_string(static_cast<int>(id)) + ")";
}

std::ostream& operator<<(std::ostream& os, CounterId id) { return os << ConvertCounterId(id); }

}  // namespace Tracker
}  // namespace Latency
}  // namespace Communication
}  // namespace Calverin
