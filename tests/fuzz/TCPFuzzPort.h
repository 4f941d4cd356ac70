#pragma once

#include "FuzzPort.h"

#include <Calverin/IPv4Address.h>
#include <Calverin/MACAddress.h>
#include <Calverin/Stack/TCPProtocol.h>
#include <Calverin/Stack/TCPSegmentFactory.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Calverin {
namespace Fuzzing {

// The port the TCP targets drive: 10.0.0.1/24 with ARP and TCP over IPv4, and the peer at
// 10.0.0.2 they play, whose segments go from its port 40000 to the port's port 80.
class TCPFuzzPort : public FuzzPort {
 public:
  static const MACAddress HostMAC;
  static const MACAddress PeerMAC;
  static const IPv4Address Host;
  static const IPv4Address Peer;
  static constexpr std::uint16_t PeerPort = 40000;
  static constexpr std::uint16_t HostPort = 80;

  TCPFuzzPort();

  // The segment (header and payload) from the peer, in Ethernet and IPv4, stamped now.
  void deliver(Stack::Internal in, const std::vector<std::uint8_t>& segment);
  // A segment the peer makes: window 65535, then `length` bytes of payload.
  void deliverSegment(Stack::Internal in, std::uint32_t seq, std::uint32_t ack, Stack::TCPFlags flags,
                      const Stack::TCPOptionData& options, const std::uint8_t* payload = nullptr,
                      std::size_t length = 0);
  // The peer's SYN (sequence 1000) with the options; the initial sequence number of the
  // port's SYN-ACK, false when none came.
  bool synchronize(Stack::Internal in, const Stack::TCPOptionData& options, std::uint32_t& iss);

  std::shared_ptr<Stack::IPv4Protocol> ipv4;
  std::shared_ptr<Stack::ARPProtocol> arp;
  std::shared_ptr<Stack::TCPProtocol> tcp;
};

}  // namespace Fuzzing
}  // namespace Calverin
