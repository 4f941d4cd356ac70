#pragma once

#include <Calverin/Stack/DHCPv6Options.h>
#include <Calverin/Stack/ReceivedData.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Calverin {
namespace Stack {

// The result of validating a received message; 0 is valid.
enum class DHCPv6ValidationResult : std::uint16_t { Ok = 0 };

// A received DHCPv6 message (the UDP payload), valid while the received data lives, with
// the options parsed from the bytes behind its 4-byte header. A message shorter than the
// header reads as type 0 and transaction id 0, without options.
class DHCPv6Decoder {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  static constexpr std::size_t HeaderLength = 4;

  DHCPv6Decoder(const std::uint8_t* data, std::size_t size, TimePoint receiveTime);
  explicit DHCPv6Decoder(const ReceivedData& received);

  const std::uint8_t* data() const { return mData; }
  std::size_t size() const { return mSize; }
  TimePoint getReceiveTime() const { return mReceiveTime; }

  std::uint8_t getMessageType() const { return mSize < HeaderLength ? 0 : mData[0]; }
  std::uint32_t getTransactionId() const {
    return mSize < HeaderLength ? 0 : std::uint32_t(mData[1]) << 16 | std::uint32_t(mData[2]) << 8 | mData[3];
  }
  const DHCPv6Options& getOptions() const { return *mOptions; }

 private:
  const std::uint8_t* mData;
  std::size_t mSize;
  TimePoint mReceiveTime;
  std::shared_ptr<DHCPv6Options> mOptions;
};

// Accepts every message: the client's own checks decide what it uses.
DHCPv6ValidationResult Validate(const DHCPv6Decoder& decoder);

}  // namespace Stack
}  // namespace Calverin
