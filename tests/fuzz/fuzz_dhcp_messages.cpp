// The DHCPv4 client's receive path: the input's first byte steers, the rest is a DHCP message
// (the UDP payload to port 68), sized exactly so that AddressSanitizer sees any read past
// it. Bit 0 stamps the client's transaction id into the message (so it reaches the state
// machine), bit 1 starts a new acquisition first. Every message is also decoded, validated,
// read through every getter and printed on its own. Nothing may read past the message,
// crash, hang or grow without bound.
#include <Calverin/Logging/Logger.h>
#include <Calverin/MACAddress.h>
#include <Calverin/Stack/ARPProtocol.h>
#include <Calverin/Stack/DHCPDecoder.h>
#include <Calverin/Stack/DHCPProtocol.h>
#include <Calverin/Stack/EtherType.h>
#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/IPv4Fragmentation.h>
#include <Calverin/Stack/IPv4Header.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/L1Protocol.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/ReceivedBytes.h>
#include <Calverin/Stack/UDPProtocol.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <vector>

using namespace Calverin;
using namespace Calverin::Stack;

namespace {

const MACAddress kHostMAC({0x02, 0x00, 0x00, 0x00, 0x26, 0x01});

struct Port {
  Port() : stack(ProtocolStackConfig()) {
    stack.getScheduler().do_dispatch([this](Internal in) {
      l1 = L1Protocol::Create(in, stack);
      l1->mPushFunction = [](Internal, Packet&) {};
      ethernet = std::make_shared<EthernetProtocol>(in, *l1);
      ethernet->setLocalMAC(in, kHostMAC);
      stack.enter<L1Protocol>(ethernet, 0);
      auto ipv4 = IPv4Protocol::Create(in, *ethernet);
      ethernet->registerProtocol(in, EtherType::IPv4(), *ipv4);
      stack.enter<EthernetProtocol>(ipv4, 0x0800);
      auto arp = std::make_shared<ARPProtocol>(in, *ethernet);
      ethernet->registerProtocol(in, EtherType::ARP(), *arp);
      stack.enter<EthernetProtocol>(arp, 0x0806);
      auto udp = std::make_shared<UDPProtocol>(in, *ipv4);
      ipv4->registerProtocol(in, IPProtNum::UDP, *udp);
      stack.enter<IPv4Protocol>(udp, 17);
      dhcp = DHCPProtocol::Create(in, *udp).get();
      dhcp->perform(in);
    }).get();
  }

  ProtocolStack stack;
  std::shared_ptr<L1Protocol> l1;
  std::shared_ptr<EthernetProtocol> ethernet;
  DHCPProtocol* dhcp = nullptr;
};

void Examine(const std::uint8_t* data, std::size_t size) {
  const DHCPDecoder decoder(data, size, DHCPDecoder::TimePoint());
  if (Validate(decoder) != DHCPValidationResult::Ok) return;
  std::ostringstream out;
  decoder.printImpl(out);
  out << decoder.getMessageType() << decoder.getLeaseTime() << decoder.getDHCPServer() << decoder.getRouter()
      << decoder.getSubnetMask();
  for (const auto& entry : decoder.getOptions()->getOptions()) out << entry.second.getHexValue();
}

// Ethernet, IPv4 (from 198.18.5.1 to the limited broadcast) and UDP (67 to 68) around it.
std::vector<std::uint8_t> Frame(const std::vector<std::uint8_t>& message) {
  std::vector<std::uint8_t> f(kHostMAC.bytes().begin(), kHostMAC.bytes().end());
  f.insert(f.end(), {0x02, 0, 0, 0, 0, 0x0b, 0x08, 0x00});
  IPv4Header h;
  h.setVersionAndHeaderLength(20);
  h.setTotalLength(static_cast<std::uint16_t>(28 + message.size()));
  h.timeToLive = 64;
  h.protocol = 17;
  h.setSource(IPv4Address(198, 18, 5, 1));
  h.setDestination(IPv4Address(255, 255, 255, 255));
  h.checksum = CalculateIPv4HeaderChecksum(reinterpret_cast<const unsigned char*>(&h), 5);
  f.insert(f.end(), reinterpret_cast<const std::uint8_t*>(&h), reinterpret_cast<const std::uint8_t*>(&h) + sizeof h);
  const std::size_t length = 8 + message.size();
  f.insert(f.end(), {0, 67, 0, 68, std::uint8_t(length >> 8), std::uint8_t(length), 0, 0});
  f.insert(f.end(), message.begin(), message.end());
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    Logging::Detail::SetTreshold(Logging::CRITICAL);
    Logging::Logger::Instance().setFlushFunction(Logging::FlushFunction());
    return true;
  }();
  (void)quiet;
  static Port* port = new Port;  // lives for the process: its threads outlast the inputs
  if (size == 0 || size > 1400) return 0;
  const std::vector<std::uint8_t> exact(data + 1, data + size);
  Examine(exact.data(), exact.size());
  std::vector<std::uint8_t> message = exact;
  port->stack.getScheduler().do_dispatch([&](Internal in) {
    if ((data[0] & 1) && message.size() >= 8) {
      const std::uint32_t xid = port->dhcp->mTransactionId;
      for (int i = 0; i < 4; ++i) message[4 + i] = std::uint8_t(xid >> (24 - 8 * i));
    }
    if (data[0] & 2) port->dhcp->perform(in);
    const std::vector<std::uint8_t> frame = Frame(message);
    const ReceivedBytes received(frame.data(), frame.size(), ReceivedBytes::TimePoint());
    port->ethernet->mPopFunction(in, *port->l1, received);
  }).get();
  return 0;
}
