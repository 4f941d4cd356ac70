/*
 * Turns capture status ids into names for text and stream output. An id that matches no case
 * prints as "StatusInfoId(n)", using its integer value.
 */
#include <Calverin/Communication/Capture.h>

#include <cstdio>

namespace Calverin {
namespace Communication {
namespace Capture {

std::string ConvertStatusInfoId(StatusInfoId id) {
  switch (id) {
    case PacketCount: return "PacketCount";
    case ByteCount: return "ByteCount";
    case ErrorCount: return "ErrorCount";
    case Duration: return "Duration";
    case State: return "State";
  }
  // 32 bytes hold the prefix and any int; snprintf truncates rather than overruns.
  char text[32];
  std::snprintf(text, sizeof text, "StatusInfoId(%d)", static_cast<int>(id));
  return text;
}

std::ostream& operator<<(std::ostream& os, StatusInfoId id) { return os << ConvertStatusInfoId(id); }

}  // namespace Capture
}  // namespace Communication
}  // namespace Calverin
