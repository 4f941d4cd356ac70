#pragma once

#include <Calverin/IPv4Address.h>
#include <Calverin/MACAddress.h>

#include <chrono>
#include <cstdint>

namespace Calverin {
namespace Stack {

// One learned IPv4-to-MAC mapping and its aging state.
struct ARPCacheEntry {
  static constexpr std::uint8_t Valid = 0;
  static constexpr std::uint8_t Expired = 1;
  // Expired, but looked up since: the next cleanup asks for a refresh.
  static constexpr std::uint8_t ExpiredButUsed = 2;

  IPv4Address ip;
  MACAddress mac;
  std::uint8_t state = Valid;
  std::chrono::steady_clock::time_point expiry;
};

}  // namespace Stack
}  // namespace Calverin
