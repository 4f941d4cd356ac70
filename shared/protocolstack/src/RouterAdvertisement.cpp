/*
 * Checks a received router advertisement against the receiver-side rules and copies out its
 * prefix-information options. validate logs and rejects on the first failed check, in the order
 * shown, and accepts only when all five pass.
 */
#include <Calverin/Stack/RouterAdvertisementDecoder.h>

#include <Calverin/Logging/LogHelper.h>

#include <cstring>

namespace Calverin {
namespace Stack {

// Out-of-line definition of the static constexpr member, needed before C++17 wherever it is
// ODR-used.
constexpr std::size_t RouterAdvertisementDecoder::FixedLength;

namespace {
// fe80::/10: first byte 0xfe and the top two bits of the second byte 10; fe:80 and fe:bf pass,
// fe:c0 fails.
bool IsLinkLocal(const IPv6Address& a) { return a.bytes()[0] == 0xfe && (a.bytes()[1] & 0xc0) == 0x80; }
}  // namespace

bool RouterAdvertisementDecoder::validate() const {
  if (!IsLinkLocal(getSource())) {
    FV_LOG(WARNING) << "RouterAdvertisement:" << __LINE__
                    << ": Rejecting router advertisement because its source IP is not link-local address";
    return false;
  }
  // Only an unforwarded packet can still carry 255, so this confines accepted advertisements to
  // the local link.
  if (getHopLimit() != 255) {
    FV_LOG(WARNING) << "RouterAdvertisement:" << __LINE__
                    << ": Rejecting router advertisement because its hop limit is not equal to 255.";
    return false;
  }
  if (getCode() != 0) {
    FV_LOG(WARNING) << "RouterAdvertisement:" << __LINE__
                    << ": Rejecting router advertisement because the ICMP code field is not set to zero.";
    return false;
  }
  if (!hasFixedPart()) {
    FV_LOG(WARNING) << "RouterAdvertisement:" << __LINE__
                    << ": Rejecting router advertisement because the packet is too small to contain the "
                       "RouterAdvertisementHeader.";
    return false;
  }
  if (hasZeroLengthOption()) {
    FV_LOG(WARNING) << "Neighbor discovery message contains option of size 0. Discard the entire message.";
    return false;
  }
  return true;
}

std::vector<RouterAdvertisementDecoder::PrefixInformation> RouterAdvertisementDecoder::getPrefixInformation() const {
  std::vector<PrefixInformation> prefixes;
  // Each match becomes an independent copy of PrefixInformation::Length bytes from the option's
  // start; no matching option leaves the vector empty.
  forEachOption(PrefixInformationOption, PrefixInformation::Length, [&prefixes](const std::uint8_t* option) {
    PrefixInformation prefix;
    std::memcpy(prefix.mBytes.data(), option, PrefixInformation::Length);
    prefixes.push_back(prefix);
    return true;
  });
  return prefixes;
}

}  // namespace Stack
}  // namespace Calverin
