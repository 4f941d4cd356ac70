// The server side of the HTTP test traffic: a connection accepted by an HTTP server gets the
// input as its request and body, cut into up to three segments where the first two bytes say.
// The session gathers the header, parses the request line and location, answers and counts or
// reads the TLV body. Nothing may read past the bytes, crash, hang or grow unbounded.
#include <Calverin/Logging/Logger.h>
#include <Calverin/MACAddress.h>
#include <Calverin/Stack/ARPProtocol.h>
#include <Calverin/Stack/EtherType.h>
#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/L1Protocol.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/ReceivedBytes.h>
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
using namespace Calverin::Stack;

namespace {

const MACAddress kHostMAC({0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
const MACAddress kPeerMAC({0x00, 0x11, 0x22, 0x33, 0x44, 0x66});
const IPv4Address kHost(10, 0, 0, 1);
const IPv4Address kPeer(10, 0, 0, 2);
constexpr std::uint16_t kPort = 80;

std::vector<std::uint8_t> Frame(const std::vector<std::uint8_t>& tcp) {
  std::vector<std::uint8_t> f(kHostMAC.bytes().begin(), kHostMAC.bytes().end());
  f.insert(f.end(), kPeerMAC.bytes().begin(), kPeerMAC.bytes().end());
  f.push_back(0x08);
  f.push_back(0x00);
  const std::size_t total = 20 + tcp.size();
  std::uint8_t ip[20] = {0x45, 0, std::uint8_t(total >> 8), std::uint8_t(total), 0, 1, 0, 0, 64, 6, 0, 0};
  std::memcpy(ip + 12, kPeer.data(), 4);
  std::memcpy(ip + 16, kHost.data(), 4);
  std::uint32_t sum = 0;
  for (int i = 0; i < 20; i += 2) sum += std::uint32_t(ip[i] << 8 | ip[i + 1]);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  ip[10] = std::uint8_t(~sum >> 8);
  ip[11] = std::uint8_t(~sum);
  f.insert(f.end(), ip, ip + 20);
  f.insert(f.end(), tcp.begin(), tcp.end());
  return f;
}

struct Port {
  Port() : stack(ProtocolStackConfig()) {
    run([this](Internal in) {
      l1 = L1Protocol::Create(in, stack);
      l1->mPushFunction = [this](Internal, Packet& p) { last.assign(p.data(), p.data() + p.size()); };
      ethernet = std::make_shared<EthernetProtocol>(in, *l1);
      ethernet->setLocalMAC(in, kHostMAC);
      stack.enter<L1Protocol>(ethernet, 0);
      ipv4 = IPv4Protocol::Create(in, *ethernet);
      ethernet->registerProtocol(in, EtherType::IPv4(), *ipv4);
      stack.enter<EthernetProtocol>(ipv4, 0x0800);
      arp = std::make_shared<ARPProtocol>(in, *ethernet);
      ethernet->registerProtocol(in, EtherType::ARP(), *arp);
      stack.enter<EthernetProtocol>(arp, 0x0806);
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
  template <typename F>
  void run(F&& f) {
    stack.getScheduler().do_dispatch(std::forward<F>(f)).get();
  }
  void deliver(Internal in, const std::vector<std::uint8_t>& tcpBytes) {
    const std::vector<std::uint8_t> frame = Frame(tcpBytes);
    ethernet->mPopFunction(in, *l1, ReceivedBytes(frame.data(), frame.size(), std::chrono::system_clock::now()));
  }

  ProtocolStack stack;
  std::shared_ptr<L1Protocol> l1;
  std::shared_ptr<EthernetProtocol> ethernet;
  std::shared_ptr<IPv4Protocol> ipv4;
  std::shared_ptr<ARPProtocol> arp;
  std::shared_ptr<TCPProtocol> tcp;
  std::unique_ptr<HTTPServer> server;
  std::vector<std::uint8_t> last;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool quiet = [] {
    Logging::Logger::Instance().setTreshold(Logging::CRITICAL);
    return true;
  }();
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
    if (port.last.size() < 54) return;
    const std::uint8_t* synAck = port.last.data() + 34;
    const std::uint32_t iss = std::uint32_t(synAck[4]) << 24 | std::uint32_t(synAck[5]) << 16 |
                              std::uint32_t(synAck[6]) << 8 | synAck[7];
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
