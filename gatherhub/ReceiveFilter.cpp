/*
 * Holds a receiving test object's filter (source address, source and destination UDP port) and its
 * duration. Each setter first checks or parses its input and then writes the field under the
 * scenario's settings mutex. validateFilter checks the stored values against the device before a
 * run.
 */
#include <Calverin/ReceiveFilter.h>

#include <Calverin/Scenario.h>
#include <Calverin/ScenarioObject.h>

#include <mutex>

namespace Calverin {

namespace {

// The lock is taken only after the value is checked, so invalid input throws without touching the
// mutex.
template <typename T>
void store(Scenario& scenario, T& field, T value) {
  std::lock_guard<std::mutex> lock(scenario.settingsMutex());
  field = std::move(value);
}

}  // namespace

void ReceiveFilter::setFilterSourceUdpPort(std::int64_t port) { store(mScenario, mSourcePort, CheckedPortNumber(port)); }

void ReceiveFilter::setFilterDestinationUdpPort(std::int64_t port) {
  store(mScenario, mDestinationPort, CheckedPortNumber(port));
}

void ReceiveFilter::setFilterSourceAddress(const std::string& text) {
  store(mScenario, mSourceAddress, ParsedAddress(text));
}

void ReceiveFilter::setDuration(std::int64_t duration) { store(mScenario, mDuration, duration); }

// The kind prefix names the object in every message, as in "TriggerBasic duration is invalid".
void ReceiveFilter::validateFilter(const DeviceCapabilities& capabilities, const std::string& kind) const {
  CheckAddressFamily(capabilities, mSourceAddress, kind + " Source Address is not configured or configured");
  CheckPositive(mDuration, kind + " duration is invalid");
  CheckPositive(mSourcePort, kind + " Source Port not configured");
  CheckPositive(mDestinationPort, kind + " Destination Port not configured");
}

}  // namespace Calverin
