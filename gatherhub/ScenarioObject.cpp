/*
 * Shared checks that scenario objects run on their settings, before storing them or when
 * validating a scenario. Validation checks throw ValidationFailedException. Input checks throw the
 * communication exceptions through GH_THROW.
 */
#include <Calverin/ScenarioObject.h>

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/ThrowLog.h>
#include <Calverin/ValidationFailedException.h>

#include <algorithm>

namespace Calverin {

void CheckPositive(std::int64_t value, const std::string& text) {
  if (value <= 0) throw ValidationFailedException(text);
}

// Family support is checked first. After that, an address whose first getLength bytes are all zero
// counts as unset and is refused with the caller's text.
void CheckAddressFamily(const DeviceCapabilities& capabilities, const IPAddress& address, const std::string& text) {
  if (address.isIPv4() && !capabilities.ipv4) {
    throw ValidationFailedException("IPv4 address configured, but not supported by device!");
  }
  if (address.isIPv6() && !capabilities.ipv6) {
    throw ValidationFailedException("IPv6 address configured, but not supported!");
  }
  const auto& bytes = address.bytes();
  if (std::all_of(bytes.begin(), bytes.begin() + address.getLength(), [](std::uint8_t b) { return b == 0; })) {
    throw ValidationFailedException(text);
  }
}

std::int64_t CheckedPortNumber(std::int64_t value) {
  // Accepts 1..65535. For example, 0 or 70000 throws InvalidPortNumber carrying the number as
  // text.
  if (value <= 0 || value > 65535) GH_THROW(InvalidPortNumber, std::to_string(value));
  return value;
}

IPAddress ParsedAddress(const std::string& text) {
  try {
    return IPAddress(text);
  } catch (...) {
    GH_THROW(BadIPAddress, text);
  }
}

void CheckIntervalDuration(std::int64_t value) {
  // Only the fixed interval is accepted; any other value throws NotAllowed.
  if (value != kIntervalDuration) GH_THROW(NotAllowed);
}

}  // namespace Calverin
