#pragma once

#include "../ipv4/StackTestBed.h"
#include "../link/PcapTestFile.h"

#include <Calverin/Stack/ICMPChecksum.h>
#include <Calverin/Stack/ICMPv4Protocol.h>

#include <memory>

namespace Calverin {
namespace Testing {

// An ICMPv4 message with a correct checksum: type, code, identifier, sequence and payload.
inline Bytes ICMPv4(std::uint8_t type, std::uint16_t identifier, std::uint16_t sequence, const Bytes& payload,
                    std::uint8_t code = 0) {
  Bytes m = {type, code, 0, 0, std::uint8_t(identifier >> 8), std::uint8_t(identifier), std::uint8_t(sequence >> 8),
             std::uint8_t(sequence)};
  m.insert(m.end(), payload.begin(), payload.end());
  const std::uint16_t checksum = static_cast<std::uint16_t>(~Stack::CheckSum16(m.data(), m.size()));
  m[2] = static_cast<std::uint8_t>(checksum >> 8);
  m[3] = static_cast<std::uint8_t>(checksum);
  return m;
}

inline Bytes Truncated(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); }

// The IPv4 stack bed with the ICMPv4 echo protocol registered as protocol 1, as a port adds it.
class ICMPTestBed : public StackTestBed {
 public:
  explicit ICMPTestBed(std::chrono::milliseconds arpInterval = std::chrono::milliseconds(1000))
      : StackTestBed(true, arpInterval) {
    run([&](Stack::Internal in) {
      mICMP = std::make_shared<Stack::ICMPv4Protocol>(in, *mIPv4);
      mIPv4->registerProtocol(in, Stack::IPProtNum::ICMP, *mICMP);
      add<Stack::IPv4Protocol>(mICMP, 1);
    });
  }

  // A peer's ICMP message to the local address.
  void receiveICMP(Stack::Internal in, const Bytes& message, const IPv4Address& from = kPeerIP,
                   std::uint8_t tos = 0, const IPv4Address& to = kLocalIP) {
    receiveIPv4(in, Datagram(from, to, 1, message, 0x4242, 0, tos));
  }

  // The stack owns the protocol; this handle only reaches it.
  Stack::ICMPv4Protocol* icmp() const { return mICMP.get(); }

 private:
  std::shared_ptr<Stack::ICMPv4Protocol> mICMP;
};

// The ICMP message of a sent Ethernet frame carrying IPv4 without options.
inline Bytes ICMPOf(const Bytes& frame) { return Bytes(frame.begin() + 34, frame.end()); }

}  // namespace Testing
}  // namespace Calverin
