// The TCP receive path of one port over IPv4: the input's first byte chooses between a stray
// segment (the decoder, its option walk and the layer's answers) and a segment for a
// connection a listener accepted (the connection's pop: state machine, congestion control,
// out-of-order store, SACK blocks). Ports and checksum are fixed up so that the bytes get
// past the layer's checks. Nothing may read past the segment, crash, hang or grow unbounded.
#include "FuzzFrames.h"
#include "FuzzPort.h"

#include <Calverin/Stack/TCPDecoder.h>
#include <Calverin/Stack/TCPProtocol.h>
#include <Calverin/Stack/TCPSegmentFactory.h>
#include <Calverin/Stack/TCPServerSocket.h>
#include <Calverin/Stack/TCPSession.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using namespace Calverin;
using namespace Calverin::Fuzzing;
using namespace Calverin::Stack;

namespace {

const MACAddress kHostMAC({0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
const MACAddress kPeerMAC({0x00, 0x11, 0x22, 0x33, 0x44, 0x66});
const IPv4Address kHost(10, 0, 0, 1);
const IPv4Address kPeer(10, 0, 0, 2);
constexpr std::uint16_t kPort = 80;

class Server final : public TCPServerSocket {
 public:
  using TCPServerSocket::TCPServerSocket;
  void onSessionCreated(Internal, std::shared_ptr<TCPSession> session, const TCPDecoder&) override {
    mSession = session;
  }
  std::shared_ptr<TCPSession> mSession;
};

// Ethernet and IPv4 from the peer to the host around a segment.
std::vector<std::uint8_t> Frame(const std::vector<std::uint8_t>& tcp) {
  std::vector<std::uint8_t> f = EthernetHeader(kHostMAC, kPeerMAC, 0x0800);
  AppendIPv4Header(f, kPeer, kHost, 6, 64, tcp.size(), 1);
  f.insert(f.end(), tcp.begin(), tcp.end());
  return f;
}

// Ports set to the connection's, checksum made right.
void FixUp(std::vector<std::uint8_t>& tcp) {
  if (tcp.size() < 20) return;
  tcp[0] = 0x9c;
  tcp[1] = 0x40;
  tcp[2] = 0;
  tcp[3] = kPort;
  tcp[16] = tcp[17] = 0;
  const std::uint16_t folded = TCPChecksumFold(IPAddress(kPeer), IPAddress(kHost), tcp.data(), tcp.size());
  tcp[16] = std::uint8_t(~folded >> 8);
  tcp[17] = std::uint8_t(~folded);
}

struct Port : FuzzPort {
  Port() : FuzzPort(kHostMAC) {
    run([this](Internal in) {
      ipv4 = addIPv4(in);
      arp = addARP(in);
      tcp = std::make_shared<TCPProtocol>(in, *ipv4);
      ipv4->registerProtocol(in, IPProtNum::TCP, *tcp);
      stack.enter<IPv4Protocol>(tcp, 6);
      ipv4->reconfigure(in, kHost, IPv4Address(), IPv4Address(255, 255, 255, 0));
      server = std::make_unique<Server>(in, *tcp);
      TCPOptions options;
      options.mLocalPort = kPort;
      server->bind(in, options);
    });
  }
  void deliver(Internal in, const std::vector<std::uint8_t>& tcpBytes) {
    receive(in, Frame(tcpBytes), std::chrono::system_clock::now());
  }

  std::shared_ptr<IPv4Protocol> ipv4;
  std::shared_ptr<ARPProtocol> arp;
  std::shared_ptr<TCPProtocol> tcp;
  std::unique_ptr<Server> server;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (Quiet(), true);
  (void)quiet;
  if (size < 1) return 0;
  static Port port;
  std::vector<std::uint8_t> segment(data + 1, data + size);
  port.run([&](Internal in) {
    if (data[0] & 1) {
      // A fresh connection: SYN with SACK-permitted, then the handshake's ACK.
      TCPSegmentFactory peer(40000, kPort, IPAddress(kPeer), IPAddress(kHost));
      Packet syn;
      syn.prepend(0);
      TCPOptionData options;
      for (std::uint8_t b : {2, 4, 5, 0xb4, 4, 2, 3, 3, 7, 1}) options.append(b);
      while (options.size() % 4) options.append(1);
      peer.push(syn, 1000, 0, 65535, TCPFlagSYN, options, 0);
      port.deliver(in, std::vector<std::uint8_t>(syn.data(), syn.data() + syn.size()));
      std::uint32_t iss = 0;
      if (ReadSynAckSequence(port.lastSent, iss)) {
        Packet ack;
        ack.prepend(0);
        peer.push(ack, 1001, iss + 1, 65535, TCPFlagACK, TCPOptionData(), 0);
        port.deliver(in, std::vector<std::uint8_t>(ack.data(), ack.data() + ack.size()));
      }
    }
    FixUp(segment);
    port.deliver(in, segment);
    if (port.server->mSession) {
      port.server->mSession->abort(in);
      port.server->mSession.reset();
    }
  });
  port.run([](Internal) {});
  return 0;
}
