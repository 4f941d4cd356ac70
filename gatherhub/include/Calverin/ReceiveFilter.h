#pragma once

#include <Calverin/DeviceCapabilities.h>
#include <Calverin/IPAddress.h>

#include <cstdint>
#include <string>

namespace Calverin {

class Scenario;

// What a receiving test object (trigger, basic latency measurement, latency distribution)
// counts on the device: the UDP frames from the source address and port to the destination
// port, during the receive duration. 0 and the all-zero address mean "not configured".
// The setters change the values under the scenario's settings mutex.
class ReceiveFilter {
 public:
  explicit ReceiveFilter(Scenario& scenario) : mScenario(scenario) {}

  std::int64_t getFilterSourceUdpPort() const { return mSourcePort; }
  // 1 to 65535, else Communication::InvalidPortNumber (logged).
  void setFilterSourceUdpPort(std::int64_t port);
  std::int64_t getFilterDestinationUdpPort() const { return mDestinationPort; }
  void setFilterDestinationUdpPort(std::int64_t port);
  const IPAddress& filterSourceAddress() const { return mSourceAddress; }
  std::string getFilterSourceAddressText() const { return mSourceAddress.toString(); }
  // Either family; Communication::BadIPAddress with the text (logged) otherwise.
  void setFilterSourceAddress(const std::string& text);
  // The receive duration, ns, stored as it is.
  std::int64_t getDuration() const { return mDuration; }
  void setDuration(std::int64_t duration);

 protected:
  // The address, then the duration and the two ports must be configured; the texts begin
  // with `kind` ("TriggerBasic", ...). Throws ValidationFailedException.
  void validateFilter(const DeviceCapabilities& capabilities, const std::string& kind) const;
  Scenario& owner() const { return mScenario; }

 private:
  Scenario& mScenario;
  std::int64_t mSourcePort = 0;
  std::int64_t mDestinationPort = 0;
  IPAddress mSourceAddress;
  std::int64_t mDuration = 0;
};

}  // namespace Calverin
