/*
 * Tests one Ethernet frame against a parsed filter description. The constructor keeps the
 * description and, for filters that name a flow, a flow hash. `match` reads the bit set
 * `mInfo.mFields` and checks each selected criterion in turn, returning false at the first
 * mismatch. It uses the layer offsets and protocol flags in a `PacketInfo` (as built by
 * `ClassifyFrame`) to find headers inside the frame. Every read past the Ethernet header is
 * bounds-checked first through `Holds`.
 */
#include <Calverin/Engine/NativeFilter.h>

#include <cstring>

namespace Calverin {
namespace {

// The frame holds `size` bytes at `offset` from `base`.
inline bool Holds(unsigned length, unsigned base, int64_t offset, int64_t size) {
  // Works in signed 64-bit, so a base past the frame end or a negative offset fails instead of
  // wrapping. For example, length 60, base 34, offset 12 and size 4 give 26 >= 16, which is true.
  return offset >= 0 && static_cast<int64_t>(length) - base >= offset + size;
}

// Reads `size` bytes with the most significant byte first; the bytes 0x12 0x34 with size 2 give
// 0x1234.
uint32_t ReadNetwork(const uint8_t* p, int32_t size) {
  uint32_t value = 0;
  for (int32_t i = 0; i < size; ++i) value = value << 8 | p[i];
  return value;
}

// Every check must fit inside the frame and equal its value, and the first failure ends the walk.
// An empty list passes.
bool ChecksHold(const std::vector<PayloadCheck>& checks, const uint8_t* frame, unsigned length,
                unsigned base) {
  for (const PayloadCheck& check : checks) {
    if (!Holds(length, base, check.mOffset, check.mSize)) return false;
    if (ReadNetwork(frame + base + check.mOffset, check.mSize) != check.mValue) return false;
  }
  return true;
}

}  // namespace

NativeFilter::NativeFilter(const FilterInfo& info) : mInfo(info) {
  // The hash is computed only for filters that name a flow; otherwise neither flow member is set
  // here.
  if (info.hasFlow()) {
    mHasFlowHash = true;
    mFlowHash = CalculateFilterHash(info);
  }
}

bool NativeFilter::match(const uint8_t* frame, unsigned length, const PacketInfo& info) const {
  const uint16_t fields = mInfo.mFields;
  // With no field selected, every frame passes.
  if (fields == 0) return true;
  const unsigned l3 = info.mL3Offset;
  const unsigned l4 = info.mL4Offset;
  if (fields & FilterInfo::EthernetDestination) {
    if (length < 6 || std::memcmp(frame, &mInfo.mEthernetDestination, 6) != 0) return false;
  }
  if (fields & FilterInfo::VLAN) {
    // Only a single 0x8100 tag right after the two MAC addresses is recognised. The low 12 bits of
    // its tag control, the VLAN ID, are what get compared.
    if (length < 16 || frame[12] != 0x81 || frame[13] != 0x00) return false;
    if ((((frame[14] << 8) | frame[15]) & 0x0FFF) != (mInfo.mVLAN & 0x0FFF)) return false;
  }
  if (fields & FilterInfo::IPVersion) {
    const bool v4 = (mInfo.mProtocols & FilterInfo::IPv4) != 0;
    // The frame must carry the IP version the text names.
    if (!info.has(v4 ? PacketInfo::IPv4 : PacketInfo::IPv6)) return false;
    // IPv4 addresses are 4 bytes at offsets 12 and 16 of the header; IPv6 addresses are 16 bytes
    // at offsets 8 and 24.
    const unsigned size = v4 ? 4 : 16;
    const unsigned source = v4 ? 12 : 8;
    const unsigned destination = v4 ? 16 : 24;
    if (fields & FilterInfo::SourceAddress) {
      if (!Holds(length, l3, source, size) ||
          std::memcmp(frame + l3 + source, mInfo.mSourceIP.bytes().data(), size) != 0) {
        return false;
      }
    }
    if (fields & FilterInfo::DestinationAddress) {
      if (!Holds(length, l3, destination, size) ||
          std::memcmp(frame + l3 + destination, mInfo.mDestinationIP.bytes().data(), size) != 0) {
        return false;
      }
    }
  }
  if (fields & (FilterInfo::SourcePort | FilterInfo::DestinationPort)) {
    // Ports exist only where the classification found UDP or TCP.
    if (!(info.mFlags & (PacketInfo::UDP | PacketInfo::TCP)) || !Holds(length, l4, 0, 4)) return false;
    // The port is compared byte for byte with the stored two bytes, so the stored value is matched
    // in the frame's own byte order.
    if ((fields & FilterInfo::DestinationPort) &&
        std::memcmp(frame + l4 + 2, &mInfo.mDestinationPort, 2) != 0) {
      return false;
    }
    if ((fields & FilterInfo::SourcePort) && std::memcmp(frame + l4, &mInfo.mSourcePort, 2) != 0) {
      return false;
    }
  }
  if (fields & FilterInfo::TransportProtocol) {
    const uint16_t wanted = mInfo.mProtocols & (FilterInfo::UDP | FilterInfo::TCP);
    // The two values are compared whole: the frame's UDP/TCP flags must equal the wanted set
    // exactly, not merely share a bit.
    if ((info.mFlags & (PacketInfo::UDP | PacketInfo::TCP)) != wanted) return false;
  }
  if ((fields & FilterInfo::FrameLength) && length != mInfo.mFrameLength) return false;
  if (fields & FilterInfo::NetworkPayload) {
    // An offset of zero is taken to mean no header was found, so payload checks then fail. Check
    // offsets count from that header.
    if (l3 == 0 || !ChecksHold(mInfo.mNetworkChecks, frame, length, l3)) return false;
  }
  if (fields & FilterInfo::TransportPayload) {
    if (l4 == 0 || !ChecksHold(mInfo.mTransportChecks, frame, length, l4)) return false;
  }
  return true;
}

}  // namespace Calverin
