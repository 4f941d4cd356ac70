#include <Calverin/Stack/IPv6InterfaceAddresses.h>

#include <Calverin/Stack/IPv6PrefixList.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

namespace Calverin {
namespace Stack {

namespace {

// The number of leading bits in which the two addresses agree (128 when they are equal).
std::int32_t CommonLeadingBits(const IPv6Address& a, const IPv6Address& b) {
  for (std::size_t i = 0; i < 16; ++i) {
    const unsigned differ = a.bytes()[i] ^ b.bytes()[i];
    if (differ) return static_cast<std::int32_t>(i * 8) + __builtin_clz(differ) - 24;
  }
  return 128;
}

}  // namespace

bool IPv6InterfaceAddresses::SourceIPCandidate::operator>(const SourceIPCandidate& other) const {
  // RFC 6724 §5, rule 2: a scope that reaches the destination beats one that does not, then the
  // closer scope wins; rule 3 avoids deprecated addresses, rule 8 prefers the longest common prefix.
  const bool reaches = mScope >= mDestinationScope, otherReaches = other.mScope >= other.mDestinationScope;
  if (reaches != otherReaches) return reaches;
  const std::int32_t distance = std::abs(mScope - mDestinationScope);
  const std::int32_t otherDistance = std::abs(other.mScope - other.mDestinationScope);
  if (distance != otherDistance) return distance < otherDistance;
  if (mDeprecated != other.mDeprecated) return !mDeprecated;
  return mCommonPrefixLength > other.mCommonPrefixLength;
}

std::int32_t IPv6InterfaceAddresses::GetScope(const IPv6Address& address) {
  const IPv6Address::Bytes& b = address.bytes();
  if (b[0] == 0xff) return b[1] & 0x0f;
  static const IPv6Address loopback = IPv6Address::FromString("::1");
  if (address == loopback) return 1;
  if (b[0] == 0xfe) {
    if ((b[1] & 0xc0) == 0x80) return 2;
    if ((b[1] & 0xc0) == 0xc0) return 5;
    return 14;
  }
  // Unique local addresses rank as organisation scope here, where RFC 4193 §3.3 gives them global
  // scope.
  if (b[0] == 0xfc || b[0] == 0xfd) return 8;
  return 14;
}

const IPv6InterfaceAddress* IPv6InterfaceAddresses::find(const IPv6Address& address, TimePoint now) const {
  if (mLinkLocal.mAddress == address) return &mLinkLocal;
  for (const IPv6AddressGroup* group : {&mManual, &mDHCP, &mStateless})
    if (const IPv6InterfaceAddress* record = group->find(address, now)) return record;
  return nullptr;
}

const IPv6InterfaceAddress& IPv6InterfaceAddresses::insertManual(const IPv6Address& address, TimePoint now) {
  const std::int64_t never = std::numeric_limits<std::int64_t>::max();
  return mManual.insert(address, never, never, now);
}

IPv6Address IPv6InterfaceAddresses::selectSourceIPImpl(const IPv6Address& destination,
                                                       const IPv6PrefixList& prefixList, TimePoint now) const {
  // RFC 6724 §5's source address selection with rules 1 (the destination itself), 2, 3 and 8 (the
  // common prefix counted no further than the candidate's on-link prefix); the other rules are not
  // applied.
  if (destination == mLinkLocal.mAddress) return destination;
  std::vector<const IPv6InterfaceAddress*> records = {&mLinkLocal};
  for (const IPv6AddressGroup* group : {&mManual, &mDHCP, &mStateless}) {
    for (const IPv6InterfaceAddress& record : group->getRecords()) {
      record.checkLifetimes(now);
      if (!record.isInvalid()) records.push_back(&record);
    }
  }
  for (const IPv6InterfaceAddress* record : records)
    if (record->mAddress == destination) return destination;

  const std::int32_t destinationScope = GetScope(destination);
  std::vector<SourceIPCandidate> candidates;
  candidates.reserve(records.size());
  for (const IPv6InterfaceAddress* record : records) {
    std::int32_t common = 0;
    if (const auto prefix = prefixList.performLongestPrefixMatch(record->mAddress, now))
      common = std::min<std::int32_t>(prefix->getLength(), CommonLeadingBits(record->mAddress, destination));
    candidates.push_back(SourceIPCandidate{record->mAddress, GetScope(record->mAddress), destinationScope,
                                           record->mState == IPv6AddressState::Deprecated, common});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const SourceIPCandidate& a, const SourceIPCandidate& b) { return a > b; });
  return candidates.front().mAddress;
}

}  // namespace Stack
}  // namespace Calverin
