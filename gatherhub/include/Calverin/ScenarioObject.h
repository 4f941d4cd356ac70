#pragma once

#include <Calverin/DeviceCapabilities.h>
#include <Calverin/IPAddress.h>

#include <cstdint>
#include <string>

namespace Calverin {

// What the scenario asks of each of its test objects: the index it gave the object (the
// flow's "id" on the device and in its results), the time the object needs from the start
// of the run, and whether the object can run on the device at all.
class ScenarioObject {
 public:
  explicit ScenarioObject(std::int32_t index) : mIndex(index) {}
  virtual ~ScenarioObject() = default;

  std::int32_t getIndex() const { return mIndex; }
  // Nanoseconds; may throw ValidationFailedException.
  virtual std::int64_t durationContribution() const = 0;
  // Throws ValidationFailedException with the reason the object cannot run.
  virtual void validate(const DeviceCapabilities& capabilities) const = 0;

 private:
  const std::int32_t mIndex;
};

// ValidationFailedException(text) unless value > 0.
void CheckPositive(std::int64_t value, const std::string& text);
// The device must support the address's family, and the address must not be all zero
// (then ValidationFailedException(text)).
void CheckAddressFamily(const DeviceCapabilities& capabilities, const IPAddress& address, const std::string& text);
// A UDP port from 1 to 65535; else Communication::InvalidPortNumber with the value (logged).
std::int64_t CheckedPortNumber(std::int64_t value);
// The address of a setter's text; Communication::BadIPAddress with the text (logged) when
// it is no IPv6 or dotted IPv4 address.
IPAddress ParsedAddress(const std::string& text);
// Interval settings are fixed at one second: only that value is accepted (and changes
// nothing); any other is Communication::NotAllowed (logged).
void CheckIntervalDuration(std::int64_t value);

// The length of one history interval of the test objects.
constexpr std::int64_t kIntervalDuration = 1000000000;

}  // namespace Calverin
