// The server side of the HTTP test traffic: a connection accepted by an HTTP server gets the
// input as its request and body, cut into up to three segments where the first two bytes say.
// The session gathers the header, parses the request line and location, answers and counts or
// reads the TLV body. Nothing may read past the bytes, crash, hang or grow unbounded.
#include "FuzzFrames.h"
#include "FuzzPort.h"

#include <Calverin/Stack/TCPDecoder.h>
#include <Calverin/Stack/TCPProtocol.h>
#include <Calverin/Stack/TCPSegmentFactory.h>
#include <Calverin/Stack/TCPServerSocket.h>
#include <Calverin/Stack/TCPSession.h>
#include <Calverin/Stack/HTTPServer.h>
#include <Calverin/Stack/HTTPSession.h>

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

// Ethernet and IPv4 from the peer to the host around a segment.
std::vector<std::uint8_t> Frame(const std::vector<std::uint8_t>& tcp) {
  std::vector<std::uint8_t> f = EthernetHeader(kHostMAC, kPeerMAC, 0x0800);
  AppendIPv4Header(f, kPeer, kHost, 6, 64, tcp.size(), 1);
  f.insert(f.end(), tcp.begin(), tcp.end());
  return f;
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
      server = std::make_unique<HTTPServer>(in, *tcp);
      TCPOptions options;
      options.mLocalPort = kPort;
      server->start(in, options);
    });
  }
  ~Port() {
    run([this](Internal in) { server->stop(in); });
  }
  void deliver(Internal in, const std::vector<std::uint8_t>& tcpBytes) {
    receive(in, Frame(tcpBytes), std::chrono::system_clock::now());
  }

  std::shared_ptr<IPv4Protocol> ipv4;
  std::shared_ptr<ARPProtocol> arp;
  std::shared_ptr<TCPProtocol> tcp;
  std::unique_ptr<HTTPServer> server;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (Quiet(), true);
  (void)quiet;
  if (size < 2) return 0;
  static Port port;
  const std::size_t payload = size - 2;
  std::size_t cuts[4] = {0, std::min<std::size_t>(data[0] * 64, payload), 0, payload};
  cuts[2] = std::min(payload, cuts[1] + std::size_t(data[1]) * 64);
  port.run([&](Internal in) {
    TCPSegmentFactory peer(40000, kPort, IPAddress(kPeer), IPAddress(kHost));
    Packet syn;
    syn.prepend(0);
    peer.push(syn, 1000, 0, 65535, TCPFlagSYN, TCPOptionData(), 0);
    port.deliver(in, std::vector<std::uint8_t>(syn.data(), syn.data() + syn.size()));
    std::uint32_t iss = 0;
    if (!ReadSynAckSequence(port.lastSent, iss)) return;
    std::uint32_t seq = 1001;
    for (int i = 0; i < 3; ++i) {
      Packet segment;
      segment.prepend(0);
      const std::uint8_t* from = data + 2 + cuts[i];
      const std::size_t length = cuts[i + 1] - cuts[i];
      if (length) {
        std::memcpy(segment.prepend(length), from, length);
      }
      peer.push(segment, seq, iss + 1, 65535, TCPFlagACK | TCPFlagPSH, TCPOptionData(),
                TCPPayloadSum(from, length));
      seq += static_cast<std::uint32_t>(length);
      port.deliver(in, std::vector<std::uint8_t>(segment.data(), segment.data() + segment.size()));
    }
    // A fresh listener for the next input: the stop aborts what this one still holds.
    port.server->stop(in);
    TCPOptions options;
    options.mLocalPort = kPort;
    port.server->start(in, options);
  });
  port.run([](Internal) {});
  return 0;
}
