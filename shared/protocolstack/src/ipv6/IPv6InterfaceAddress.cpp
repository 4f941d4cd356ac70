#include <Calverin/Stack/IPv6InterfaceAddress.h>

#include <Calverin/Logging/LogHelper.h>

namespace Calverin {
namespace Stack {

std::ostream& operator<<(std::ostream& os, IPv6AddressState state) {
  switch (state) {
    case IPv6AddressState::Tentative: return os << "Tentative";
    case IPv6AddressState::Preferred: return os << "Preferred";
    case IPv6AddressState::Deprecated: return os << "Deprecated";
    case IPv6AddressState::Invalid: return os << "Invalid";
  }
  return os << "IPv6AddressState(" << static_cast<std::int32_t>(state) << ")";
}

void IPv6InterfaceAddress::checkLifetimes(TimePoint now) const {
  // RFC 4862 §5.5.4: preferred until the preferred lifetime ends, deprecated until the valid
  // lifetime ends, then invalid. A tentative address does not age.
  if (mState == IPv6AddressState::Preferred && mPreferredUntil < now) {
    FV_LOG(WARNING) << mAddress << " is deprecated";
    mState = IPv6AddressState::Deprecated;
  }
  if (mState == IPv6AddressState::Deprecated && mValidUntil < now) {
    FV_LOG(WARNING) << mAddress << " is invalid";
    mState = IPv6AddressState::Invalid;
  }
}

}  // namespace Stack
}  // namespace Calverin
