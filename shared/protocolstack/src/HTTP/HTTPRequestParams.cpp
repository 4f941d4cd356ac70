/*
 * Builds the request path: a URI request's location as is, otherwise, for example, server 3,
 * client 7, size 1000, rate 0 gives "/3/7/1000?rate=0", with "&latency=1" appended when latency is
 * set.
 */
#include <Calverin/Stack/HTTPRequestParams.h>

#include <sstream>

namespace Calverin {
namespace Stack {

std::string HTTPRequestParams::getRequestLocation() const {
  if (requestType == HTTPRequestType::URI) return location;
  std::ostringstream os;
  os << "/" << serverId << "/" << clientId;
  if (requestType == HTTPRequestType::Time)
    os << "/time?ns=" << requestValue << "&rate=" << rate;
  else
    os << "/" << requestValue << "?rate=" << rate;
  if (latency) os << "&latency=1";
  return os.str();
}

}  // namespace Stack
}  // namespace Calverin
