#pragma once

#include <Calverin/Stack/ReceivedData.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace Calverin {
namespace Stack {

// What the receive path hands each layer up: the first byte of the layer's payload, its
// length and the system-clock time at which the frame arrived. Every producer of received
// data (the traffic port, Ethernet, IPv4 ...) passes a ReceivedBytes as the ReceivedData.
struct ReceivedBytes : ReceivedData {
  using TimePoint = std::chrono::system_clock::time_point;

  ReceivedBytes(const std::uint8_t* first, std::size_t size, TimePoint time)
      : data(first), length(size), receiveTime(time) {}

  const std::uint8_t* data;
  std::size_t length;
  TimePoint receiveTime;
};

// The bytes behind received data; valid because the receive path only ever hands up
// ReceivedBytes.
inline const ReceivedBytes& GetReceivedBytes(const ReceivedData& received) {
  return static_cast<const ReceivedBytes&>(received);
}

}  // namespace Stack
}  // namespace Calverin
