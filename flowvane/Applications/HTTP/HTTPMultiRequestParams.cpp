#include "Applications/HTTP/HTTPMultiRequestParams.h"

#include <cstdio>

namespace Calverin {
namespace Stack {

// Built once a flow: plain appends rather than a stream, whose construction costs more than
// the text.
std::string HTTPMultiRequestParams::getRequestLocation() const {
  std::string location = "/random?rate=" + std::to_string(mRate);
  if (mTime != None) {
    // "%g" is a stream's default double format: six significant digits, as the server reads back.
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(mTime) / 1e9);
    location += "&time=";
    location += seconds;
  }
  if (mSize != None) {
    location += "&size=";
    location += std::to_string(mSize);
  }
  return location;
}

}  // namespace Stack
}  // namespace Calverin
