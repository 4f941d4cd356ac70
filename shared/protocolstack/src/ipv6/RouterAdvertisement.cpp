#include <Calverin/Stack/RouterAdvertisementDecoder.h>

#include <Calverin/Logging/LogHelper.h>

#include <cstring>

namespace Calverin {
namespace Stack {

constexpr std::size_t RouterAdvertisementDecoder::FixedLength;

namespace {

bool IsLinkLocal(const IPv6Address& a) { return a.bytes()[0] == 0xfe && (a.bytes()[1] & 0xc0) == 0x80; }

// Logs a rejection, as far as the cap lets it through, with the source line when given one.
bool Reject(int line, const char* text) {
  if (LogLimiter::Allow(RouterAdvertisementDecoder::GetRejectionLog())) {
    if (line) FV_LOG(WARNING) << "RouterAdvertisement:" << line << ": " << text;
    else FV_LOG(WARNING) << text;
  }
  return false;
}

}  // namespace

LogLimiter& RouterAdvertisementDecoder::GetRejectionLog() {
  static LogLimiter limiter;
  return limiter;
}

bool RouterAdvertisementDecoder::validate() const {
  // RFC 4861 §6.1.2: a link-local source, hop limit 255, code 0, the whole fixed part and no option
  // of length 0; the checksum was checked on receipt.
  if (!IsLinkLocal(getSource()))
    return Reject(__LINE__, "Rejecting router advertisement because its source IP is not link-local address");
  if (getHopLimit() != 255)
    return Reject(__LINE__, "Rejecting router advertisement because its hop limit is not equal to 255.");
  if (getCode() != 0)
    return Reject(__LINE__, "Rejecting router advertisement because the ICMP code field is not set to zero.");
  if (!hasFixedPart()) {
    return Reject(__LINE__,
                  "Rejecting router advertisement because the packet is too small to contain the "
                  "RouterAdvertisementHeader.");
  }
  if (hasZeroLengthOption()) return Reject(0, "Neighbor discovery message contains option of size 0. Discard the entire message.");
  return true;
}

std::vector<RouterAdvertisementDecoder::PrefixInformation> RouterAdvertisementDecoder::getPrefixInformation() const {
  std::vector<PrefixInformation> prefixes;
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
