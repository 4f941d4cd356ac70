#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/Stack/IPv6NextHeader.h>
#include <Calverin/Stack/IPv6SessionKey.h>
#include <Calverin/Stack/Internal.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Calverin {
namespace Stack {

class IPv6Decoder;

// What an IPv6 session sends with: its key fields, fixed at construction, and the header
// bytes put in front of every packet pushed through it (the fixed header, then any extension
// headers). The session fills the payload length at each push.
class IPv6SessionConfig {
 public:
  // The fixed header of IPv6Header::Make: version 6, the traffic class, flow label 0, hop
  // limit 255, the next header and both addresses.
  IPv6SessionConfig(const IPv6Address& source, const IPv6Address& destination, IPv6NextHeader nextHeader,
                    std::uint8_t trafficClass);
  // The answer to a received packet (which must pass validation): from its destination to its
  // source with its traffic class and flow label, hop limit 255 and, as next header, the
  // upper-layer protocol behind its extension headers. The answer carries none of those
  // extension headers: repeating a routing or fragment header would make it malformed.
  explicit IPv6SessionConfig(const IPv6Decoder& received);

  IPv6SessionKey getKey() const { return IPv6SessionKey{mTrafficClass, mNextHeader, mSource, mDestination}; }
  std::uint8_t getTrafficClass() const { return mTrafficClass; }
  IPv6NextHeader getNextHeader() const { return mNextHeader; }
  const IPv6Address& getSource() const { return mSource; }
  const IPv6Address& getDestination() const { return mDestination; }
  std::uint8_t getHopLimit() const { return mHeaderData[7]; }
  std::uint32_t getFlowLabel() const;

  void setHopLimit(Internal, std::uint8_t hopLimit) { mHeaderData[7] = hopLimit; }
  // The low 20 bits; higher ones are ignored.
  void setFlowLabel(Internal, std::uint32_t flowLabel);
  // Inserts a hop-by-hop options header holding the one option (an IPv6RouterAlertOption,
  // or any type whose getBytes() gives the option's type, length and data) behind the fixed
  // header, padded to 8 bytes; byte 6 becomes HopByHopOptions. At most once per configuration.
  template <typename Option>
  void setHopByHopOption(Internal in, const Option& option) {
    const auto bytes = option.getBytes();
    insertHopByHopHeader(in, bytes.data(), bytes.size());
  }

  std::vector<std::uint8_t> mHeaderData;

 private:
  void insertHopByHopHeader(Internal, const std::uint8_t* option, std::size_t length);

  std::uint8_t mTrafficClass;
  IPv6NextHeader mNextHeader;
  IPv6Address mSource;
  IPv6Address mDestination;
};

}  // namespace Stack
}  // namespace Calverin
