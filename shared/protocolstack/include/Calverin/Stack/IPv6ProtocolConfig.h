#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/Stack/IPv6InterfaceAddresses.h>

#include <boost/optional.hpp>

#include <chrono>
#include <cstdint>

namespace Calverin {
namespace Stack {

// The configuration of one IPv6 layer with the values a new layer starts from. The reachable
// time is drawn once, when the configuration is made.
struct IPv6ProtocolConfig {
  static constexpr std::chrono::milliseconds DefaultBaseReachableTime{30000};
  static constexpr std::chrono::milliseconds DefaultRetransTime{1000};

  // The base scaled by a factor drawn uniformly from [0.5, 1.5), rounded to milliseconds
  // (RFC 4861 section 6.3.2).
  static std::chrono::milliseconds DrawReachableTime(std::chrono::milliseconds base);

  // Kept for the configuration's sake: every session carries its own hop limit.
  std::uint8_t mHopLimit = 255;
  std::chrono::milliseconds mBaseReachableTime = DefaultBaseReachableTime;
  // How long a neighbour counts as reachable after a confirmation.
  std::chrono::milliseconds mReachableTime = DrawReachableTime(DefaultBaseReachableTime);
  // Between neighbour solicitations.
  std::chrono::milliseconds mRetransTime = DefaultRetransTime;
  // Manual and DHCP-assigned addresses go through duplicate-address detection.
  bool mDuplicateAddressDetectionEnabled = true;
  IPv6InterfaceAddresses mAddresses;
  // The router set by the client; :: makes router choice ignore it.
  boost::optional<IPv6Address> mManualRouter;
};

}  // namespace Stack
}  // namespace Calverin
