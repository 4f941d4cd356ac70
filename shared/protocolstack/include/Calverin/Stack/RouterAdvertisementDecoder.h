#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/LogLimiter.h>
#include <Calverin/Stack/NeighborDiscoveryMessage.h>

#include <array>
#include <cstdint>
#include <vector>

namespace Calverin {
namespace Stack {

// A received router advertisement (ICMPv6 type 134): 16 fixed bytes (hop limit, flags,
// router lifetime, reachable time, retransmission timer), then options.
class RouterAdvertisementDecoder : public NeighborDiscoveryMessage {
 public:
  static constexpr std::size_t FixedLength = 16;

  // One prefix information option (type 3), kept as its 32 received bytes.
  struct PrefixInformation {
    static constexpr std::uint8_t OnLinkFlag = 0x80;
    static constexpr std::uint8_t AutonomousFlag = 0x40;
    static constexpr std::size_t Length = 32;

    std::array<std::uint8_t, Length> mBytes{};

    std::uint8_t getPrefixLength() const { return mBytes[2]; }
    std::uint8_t getFlags() const { return mBytes[3]; }
    bool isOnLink() const { return (getFlags() & OnLinkFlag) != 0; }
    bool isAutonomous() const { return (getFlags() & AutonomousFlag) != 0; }
    // Seconds; all ones is an ordinary number here, not infinity.
    std::uint32_t getValidLifetime() const { return Read32(4); }
    std::uint32_t getPreferredLifetime() const { return Read32(8); }
    IPv6Address getPrefix() const { return AddressAt(mBytes.data() + 16); }

   private:
    std::uint32_t Read32(std::size_t at) const {
      return std::uint32_t(mBytes[at]) << 24 | std::uint32_t(mBytes[at + 1]) << 16 |
             std::uint32_t(mBytes[at + 2]) << 8 | mBytes[at + 3];
    }
  };

  RouterAdvertisementDecoder(const std::uint8_t* ipv6Header, const std::uint8_t* message, std::size_t length)
      : NeighborDiscoveryMessage(ipv6Header, message, length, FixedLength) {}

  // Whether the advertisement may be used (RFC 4861 section 6.1.2, checksum aside): a
  // link-local source, hop limit 255, code 0, the whole fixed part and no option of length 0.
  // A refusal logs one WARNING line, as far as GetRejectionLog() lets it.
  bool validate() const;
  // The cap of validate()'s lines, which received advertisements drive.
  static LogLimiter& GetRejectionLog();

  // Valid advertisements only.
  std::uint16_t getRouterLifetime() const { return std::uint16_t(mMessage[6] << 8 | mMessage[7]); }
  // The prefix information options that lie inside the message, in message order.
  std::vector<PrefixInformation> getPrefixInformation() const;
};

}  // namespace Stack
}  // namespace Calverin
