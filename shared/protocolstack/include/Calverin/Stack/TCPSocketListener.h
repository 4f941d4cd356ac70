#pragma once

#include <Calverin/Stack/Internal.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace Calverin {
namespace Stack {

class TCPSocketImpl;

// Observes the bytes that pass an application end of a connection; data may be null.
class TCPSocketListener {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  // Bytes were received (written into the socket).
  virtual void onSocketWrite(Internal, TCPSocketImpl& socket, const std::uint8_t* data, std::size_t length,
                             TimePoint time) = 0;
  // Bytes were taken for sending (read from the socket).
  virtual void onSocketRead(Internal, TCPSocketImpl& socket, const std::uint8_t* data, std::size_t length,
                            TimePoint time) = 0;

 protected:
  ~TCPSocketListener() = default;
};

}  // namespace Stack
}  // namespace Calverin
