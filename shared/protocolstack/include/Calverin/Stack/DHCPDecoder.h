#pragma once

#include <Calverin/IPv4Address.h>
#include <Calverin/Stack/DHCPMessageTypes.h>
#include <Calverin/Stack/DHCPOptions.h>
#include <Calverin/Stack/ReceivedBytes.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>

namespace Calverin {
namespace Stack {

// Why a received DHCPv4 message was refused.
enum class DHCPValidationResult : std::uint16_t {
  Ok = 0,
  TooShort = 1,           // shorter than the 240-byte header with its magic cookie
  NotBootReply = 2,       // op is not 2
  NoMessageType = 3,      // no option 53
  OptionPastEnd = 4,      // an option's length runs past the end of the message
  EmptyMessageType = 5,   // option 53 without a value byte
};

// A received DHCPv4 message (the UDP payload), valid while the received data lives. The
// header fields need the 240 fixed bytes (see Validate); the options are parsed from byte
// 240 to the end when the message has them.
class DHCPDecoder {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  static constexpr std::size_t HeaderLength = 240;

  DHCPDecoder(const std::uint8_t* data, std::size_t size, TimePoint receiveTime);
  explicit DHCPDecoder(const ReceivedData& received);

  const std::uint8_t* data() const { return mData; }
  std::size_t size() const { return mSize; }
  TimePoint getReceiveTime() const { return mReceiveTime; }

  std::uint8_t getOp() const { return mData[0]; }
  std::uint8_t getHops() const { return mData[3]; }
  std::uint32_t getXid() const { return read32(4); }
  std::uint16_t getSecs() const { return std::uint16_t(mData[8] << 8 | mData[9]); }
  std::uint16_t getFlags() const { return std::uint16_t(mData[10] << 8 | mData[11]); }
  IPv4Address getCiAddr() const { return address(12); }
  IPv4Address getYiAddr() const { return address(16); }
  IPv4Address getSiAddr() const { return address(20); }
  IPv4Address getGiAddr() const { return address(24); }

  const std::shared_ptr<const DHCPOptions>& getOptions() const { return mOptions; }
  bool optionsComplete() const { return mOptionsComplete; }
  // The first value byte of option 53; 0 when it is absent or empty.
  std::uint8_t getMessageType() const;
  // Option 51's first four bytes, big-endian; 0 when absent or shorter.
  std::uint32_t getLeaseTime() const;
  // Options 54, 3 and 1: their four bytes when exactly four long, else 0.0.0.0.
  IPv4Address getDHCPServer() const;
  IPv4Address getRouter() const;
  IPv4Address getSubnetMask() const;

  void printImpl(std::ostream& out) const;

 private:
  std::uint32_t read32(std::size_t at) const {
    return std::uint32_t(mData[at]) << 24 | std::uint32_t(mData[at + 1]) << 16 | std::uint32_t(mData[at + 2]) << 8 |
           mData[at + 3];
  }
  IPv4Address address(std::size_t at) const { return IPv4Address(mData[at], mData[at + 1], mData[at + 2], mData[at + 3]); }
  IPv4Address addressOption(std::uint8_t code) const;

  const std::uint8_t* mData;
  std::size_t mSize;
  TimePoint mReceiveTime;
  std::shared_ptr<const DHCPOptions> mOptions;
  bool mOptionsComplete = true;
};

// The one check of every received message: the header fits, op is BOOTREPLY, the options
// are whole and option 53 is there with a value.
DHCPValidationResult Validate(const DHCPDecoder& decoder);

}  // namespace Stack
}  // namespace Calverin
