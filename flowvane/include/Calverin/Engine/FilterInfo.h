#pragma once

#include <Calverin/IPAddress.h>

#include <cstdint>
#include <vector>

namespace Calverin {

// One comparison of a filter against the bytes of a frame's network or
// transport header: `mSize` bytes (1, 2 or 4) at `mOffset`, read in network
// byte order, must equal `mValue`.
struct PayloadCheck {
  int32_t mOffset = 0;
  int32_t mSize = 0;
  uint32_t mValue = 0;
};

// What the filter-text parser understood of a filter: the fixed fields a
// native filter compares without running the BPF interpreter.
struct FilterInfo {
  enum Protocol : uint16_t { IPv4 = 0x04, IPv6 = 0x08, UDP = 0x10, TCP = 0x20 };
  enum Field : uint16_t {
    EthernetDestination = 0x01,
    VLAN = 0x02,
    IPVersion = 0x04,
    TransportProtocol = 0x08,
    SourceAddress = 0x10,
    DestinationAddress = 0x20,
    SourcePort = 0x40,
    DestinationPort = 0x80,
    FrameLength = 0x100,
    NetworkPayload = 0x200,
    TransportPayload = 0x400,
  };
  static constexpr uint16_t kFlowFields = SourceAddress | DestinationAddress | SourcePort | DestinationPort;

  uint64_t mEthernetDestination = 0;  // the six bytes in frame order, then two zero bytes
  uint16_t mVLAN = 0;
  uint16_t mProtocols = 0;
  IPAddress mSourceIP;
  IPAddress mDestinationIP;
  uint16_t mSourcePort = 0;       // network byte order
  uint16_t mDestinationPort = 0;  // network byte order
  uint16_t mFrameLength = 0;
  uint16_t mFields = 0;
  std::vector<PayloadCheck> mNetworkChecks;
  std::vector<PayloadCheck> mTransportChecks;

  bool hasFlow() const { return (mFields & kFlowFields) == kFlowFields; }
};

// The flow hash of a filter that fixes both addresses and both ports: the
// same value the receive classification computes for the frames of that flow.
uint32_t CalculateFilterHash(const FilterInfo& info);

// The subset parser: true when the whole text was understood, with `info`
// holding what it fixes.
bool try_parse_bpf(std::string text, FilterInfo& info);

}  // namespace Calverin
