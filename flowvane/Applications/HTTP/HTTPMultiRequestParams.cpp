#include "Applications/HTTP/HTTPMultiRequestParams.h"

#include <sstream>

namespace Calverin {
namespace Stack {

std::string HTTPMultiRequestParams::getRequestLocation() const {
  std::ostringstream os;
  os << "/random?rate=" << mRate;
  // The stream's default double format: six significant digits, as the server reads back.
  if (mTime != None) os << "&time=" << static_cast<double>(mTime) / 1e9;
  if (mSize != None) os << "&size=" << mSize;
  return os.str();
}

}  // namespace Stack
}  // namespace Calverin
