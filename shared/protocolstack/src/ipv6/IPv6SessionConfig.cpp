#include <Calverin/Stack/IPv6SessionConfig.h>

#include <Calverin/Stack/FatalCheck.h>
#include <Calverin/Stack/IPv6Decoder.h>
#include <Calverin/Stack/IPv6Header.h>

#include <algorithm>

namespace Calverin {
namespace Stack {

namespace {

std::vector<std::uint8_t> HeaderBytes(const IPv6Header& header) {
  const auto* first = reinterpret_cast<const std::uint8_t*>(&header);
  return std::vector<std::uint8_t>(first, first + sizeof header);
}

// The received fixed header turned round: addresses swapped, the upper layer as next
// header, hop limit 255, no payload yet. Version 6 whatever the packet claimed.
IPv6Header AnswerHeader(const IPv6Decoder& received, IPv6NextHeader upperLayer) {
  IPv6Header header = received.getHeader();
  header.mVersionClassLabel[0] = static_cast<std::uint8_t>(0x60 | (header.mVersionClassLabel[0] & 0x0f));
  header.setPayloadLength(0);
  header.mNextHeader = upperLayer;
  header.mHopLimit = IPv6Header::DefaultHopLimit;
  std::swap(header.mSource, header.mDestination);
  return header;
}

}  // namespace

IPv6SessionConfig::IPv6SessionConfig(const IPv6Address& source, const IPv6Address& destination,
                                     IPv6NextHeader nextHeader, std::uint8_t trafficClass)
    : mHeaderData(HeaderBytes(IPv6Header::Make(nextHeader, source, destination, trafficClass))),
      mTrafficClass(trafficClass),
      mNextHeader(nextHeader),
      mSource(source),
      mDestination(destination) {}

IPv6SessionConfig::IPv6SessionConfig(const IPv6Decoder& received)
    : mTrafficClass(received.getTrafficClass()),
      mNextHeader(received.getHlProtocol()),
      mSource(received.getDestination()),
      mDestination(received.getSource()) {
  mHeaderData = HeaderBytes(AnswerHeader(received, mNextHeader));
}

std::uint32_t IPv6SessionConfig::getFlowLabel() const { return IPv6Header::GetFlowLabel(mHeaderData.data()); }

void IPv6SessionConfig::setFlowLabel(Internal, std::uint32_t flowLabel) {
  IPv6Header::SetFlowLabel(mHeaderData.data(), flowLabel);
}

void IPv6SessionConfig::insertHopByHopHeader(Internal, const std::uint8_t* option, std::size_t length) {
  CALVERIN_STACK_FATAL_CHECK(mHeaderData[6] != static_cast<std::uint8_t>(IPv6NextHeader::HopByHopOptions));
  // Next header, length in 8-byte units beyond the first 8, the option, then padding: Pad1
  // for a single byte, PadN (type 1, its data length, zeros) for more.
  const std::size_t total = (2 + length + 7) / 8 * 8;
  std::vector<std::uint8_t> header(total, 0);
  header[0] = mHeaderData[6];
  header[1] = static_cast<std::uint8_t>(total / 8 - 1);
  std::copy(option, option + length, header.begin() + 2);
  const std::size_t padding = total - 2 - length;
  if (padding >= 2) {
    header[2 + length] = 1;
    header[3 + length] = static_cast<std::uint8_t>(padding - 2);
  }
  mHeaderData.insert(mHeaderData.begin() + sizeof(IPv6Header), header.begin(), header.end());
  mHeaderData[6] = static_cast<std::uint8_t>(IPv6NextHeader::HopByHopOptions);
}

}  // namespace Stack
}  // namespace Calverin
