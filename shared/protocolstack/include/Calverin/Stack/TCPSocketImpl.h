#pragma once

#include <Calverin/Stack/Internal.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace Calverin {
namespace Stack {

class TCPSocketListener;

// The application end of one connection: the engine reads from it what it sends and
// writes into it what it received. Concrete ends say how many bytes are ready, copy them
// out (adding them to the checksum sum) and take received bytes; this base keeps totals,
// an optional rate limit (a token bucket), the end-of-data mark and one listener.
// Stack thread only.
class TCPSocketImpl {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // rate: bytes per second; 0 for no limit.
  explicit TCPSocketImpl(double rate = 0) : mRate(rate) {}
  ~TCPSocketImpl() = default;
  TCPSocketImpl(const TCPSocketImpl&) = delete;
  TCPSocketImpl& operator=(const TCPSocketImpl&) = delete;

  virtual void on_reset_received(Internal) {}
  virtual void on_connection_aborted(Internal) {}
  virtual void on_fin_received(Internal) {}
  virtual void on_ack_for_fin_received(Internal) {}
  virtual std::uint64_t do_size(Internal) const = 0;
  // Copies at most length bytes and adds them to payloadSum (see TCPPayloadSum).
  virtual std::size_t do_read(Internal, std::uint8_t* buffer, std::size_t length, TimePoint now,
                              std::uint32_t& payloadSum, bool flag) = 0;
  virtual void do_write(Internal, const std::uint8_t* data, std::size_t length, TimePoint now) = 0;
  // Bytes the end can still take in; the connection advertises no more than this.
  virtual std::uint64_t do_receive_room(Internal) const { return std::numeric_limits<std::uint64_t>::max(); }

  void setListener(Internal, TCPSocketListener* listener);
  std::size_t socket_read(Internal, std::uint8_t* buffer, std::size_t length, TimePoint now,
                          std::uint32_t& payloadSum, bool flag);
  void socket_write(Internal, const std::uint8_t* data, std::size_t length, TimePoint now);
  std::uint64_t sizeWithRateLimit(Internal, unsigned int wanted) const;

  // Now, for the rate limiter; a test may replace it.
  virtual TimePoint clockNow() const { return std::chrono::system_clock::now(); }

  mutable std::int64_t mLastRefillTime = 0;
  std::int64_t mBytesRead = 0;
  std::int64_t mBytesWritten = 0;
  double mRate;
  mutable double mCredit = 0;
  mutable bool mRateLimited = false;
  bool mEndOfData = false;
  TCPSocketListener* mListener = nullptr;
  TimePoint mLastReadTime{};
  TimePoint mLastWriteTime{};
};

}  // namespace Stack
}  // namespace Calverin
