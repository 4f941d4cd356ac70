/*
 * Derives the lookup key of the session that would answer a received packet, and prints keys for
 * logs.
 */
#include <Calverin/Stack/IPv6SessionKey.h>

#include <Calverin/Stack/IPv6Decoder.h>

namespace Calverin {
namespace Stack {

// The packet's destination is our local side and its source the remote.
IPv6SessionKey IPv6SessionKey::FromReceived(const IPv6Decoder& decoder) {
  return IPv6SessionKey{decoder.getTrafficClass(), decoder.getHlProtocol(), decoder.getDestination(),
                        decoder.getSource()};
}

// Traffic class is not printed.
void IPv6SessionKey::print(std::ostream& os) const { os << mRemote << "-" << mLocal << "-" << mNextHeader; }

}  // namespace Stack
}  // namespace Calverin
