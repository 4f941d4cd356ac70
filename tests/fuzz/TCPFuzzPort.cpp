#include "TCPFuzzPort.h"

#include "FuzzFrames.h"

#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/TCPDecoder.h>

#include <chrono>
#include <cstring>

namespace Calverin {
namespace Fuzzing {

using namespace Stack;

namespace {

// The sequence number a SYN-ACK in `frame` (Ethernet, 20-byte IPv4 header, TCP) starts
// from; false when the frame is too short to be one.
bool ReadSynAckSequence(const std::vector<std::uint8_t>& frame, std::uint32_t& sequence) {
  // 54 bytes is 14 of Ethernet, 20 of IPv4 and 20 of TCP header.
  if (frame.size() < 54) return false;
  // Offset 34 skips Ethernet and a 20-byte IPv4 header. TCP bytes 4 to 7 hold the sequence number,
  // read big-endian.
  const std::uint8_t* synAck = frame.data() + 34;
  sequence = std::uint32_t(synAck[4]) << 24 | std::uint32_t(synAck[5]) << 16 | std::uint32_t(synAck[6]) << 8 | synAck[7];
  return true;
}

}  // namespace

const MACAddress TCPFuzzPort::HostMAC({0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
const MACAddress TCPFuzzPort::PeerMAC({0x00, 0x11, 0x22, 0x33, 0x44, 0x66});
const IPv4Address TCPFuzzPort::Host(10, 0, 0, 1);
const IPv4Address TCPFuzzPort::Peer(10, 0, 0, 2);

TCPFuzzPort::TCPFuzzPort() : FuzzPort(HostMAC) {
  run([this](Internal in) {
    ipv4 = addIPv4(in);
    arp = addARP(in);
    tcp = std::make_shared<TCPProtocol>(in, *ipv4);
    ipv4->registerProtocol(in, IPProtNum::TCP, *tcp);
    // 6 is TCP's IP protocol number, the same value as IPProtNum::TCP above.
    stack.enter<IPv4Protocol>(tcp, 6);
    // No gateway is set, since the peer sits in the same /24.
    ipv4->reconfigure(in, Host, IPv4Address(), IPv4Address(255, 255, 255, 0));
  });
}

void TCPFuzzPort::deliver(Internal in, const std::vector<std::uint8_t>& segment) {
  std::vector<std::uint8_t> frame = EthernetHeader(HostMAC, PeerMAC, 0x0800);
  AppendIPv4Header(frame, Peer, Host, 6, 64, segment.size(), 1);
  frame.insert(frame.end(), segment.begin(), segment.end());
  receive(in, frame, std::chrono::system_clock::now());
}

void TCPFuzzPort::deliverSegment(Internal in, std::uint32_t seq, std::uint32_t ack, TCPFlags flags,
                                 const TCPOptionData& options, const std::uint8_t* payload, std::size_t length) {
  TCPSegmentFactory peer(PeerPort, HostPort, IPAddress(Peer), IPAddress(Host));
  Packet segment;
  segment.prepend(0);
  if (length) std::memcpy(segment.prepend(length), payload, length);
  peer.push(segment, seq, ack, 65535, flags, options, TCPPayloadSum(payload, length));
  deliver(in, std::vector<std::uint8_t>(segment.data(), segment.data() + segment.size()));
}

bool TCPFuzzPort::synchronize(Internal in, const TCPOptionData& options, std::uint32_t& iss) {
  // The SYN takes sequence 1000, so the peer's first data byte is 1001.
  deliverSegment(in, 1000, 0, TCPFlagSYN, options);
  // Only lastSent is read, so the SYN-ACK has to be the last frame the port sent. Its flags are
  // not checked.
  return ReadSynAckSequence(lastSent, iss);
}

}  // namespace Fuzzing
}  // namespace Calverin
