// The DHCPv6 client's receive path: the input's first byte steers, the rest is a DHCPv6
// message (the UDP payload to port 546), sized exactly so that AddressSanitizer sees any
// read past it. Bit 0 stamps the client's transaction id into the message (the client's
// DUID is fixed by the port's MAC, so inputs can carry it and reach the state machine),
// bit 1 starts a new acquisition first. The message is also decoded on its own, its
// options printed and its bytes read as an IA_NA body. Nothing may read past the message,
// crash, hang or grow without bound.
#include "FuzzFrames.h"
#include "FuzzPort.h"

#include <Calverin/Stack/DHCPv6Decoder.h>
#include <Calverin/Stack/DHCPv6IANAOption.h>
#include <Calverin/Stack/DHCPv6Protocol.h>
#include <Calverin/Stack/UDPProtocol.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <vector>

using namespace Calverin;
using namespace Calverin::Fuzzing;
using namespace Calverin::Stack;

namespace {

const MACAddress kHostMAC({0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
const IPv6Address kServer = IPv6Address::FromString("fe80::b");

struct Port : FuzzPort {
  Port() : FuzzPort(kHostMAC) {
    run([this](Internal in) {
      ipv6 = addIPv6(in);
      auto udp = std::make_shared<UDPProtocol>(in, *ipv6);
      stack.enter<IPv6Protocol>(udp, 17);
      dhcp = DHCPv6Protocol::Create(in, *udp).get();
      dhcp->perform(in);
    });
  }

  std::shared_ptr<IPv6Protocol> ipv6;
  DHCPv6Protocol* dhcp = nullptr;
};

void Examine(const std::vector<std::uint8_t>& message) {
  const DHCPv6Decoder decoder(message.data(), message.size(), DHCPv6Decoder::TimePoint());
  std::ostringstream out;
  decoder.getOptions().printImpl(out);
  out << static_cast<DHCPv6MessageType>(decoder.getMessageType()) << decoder.getTransactionId();
  for (const auto& entry : decoder.getOptions().getOptions()) out << entry.first << entry.second->getBody();
  if (message.size() >= DHCPv6IANAOption::MinimumLength && message.size() <= 0xffff) {
    const DHCPv6IANAOption iana(static_cast<std::uint16_t>(message.size()), message.data());
    if (iana.getAddress()) out << iana.getAddress()->getAddress() << iana.getAddress()->getValidLifetime();
    if (iana.getStatus()) out << iana.getStatus()->getStatusCode();
  }
}

// Ethernet, IPv6 (from fe80::b to the port's link-local address) and UDP (547 to 546).
std::vector<std::uint8_t> Frame(const Port& port, const std::vector<std::uint8_t>& message) {
  std::vector<std::uint8_t> f = EthernetHeader(kHostMAC, kSenderMAC, 0x86dd);
  const std::size_t length = 8 + message.size();
  f.insert(f.end(), {0x60, 0, 0, 0, std::uint8_t(length >> 8), std::uint8_t(length), 17, 64});
  f.insert(f.end(), kServer.bytes().begin(), kServer.bytes().end());
  const IPv6Address& local = port.ipv6->getLinkLocalAddress();
  f.insert(f.end(), local.bytes().begin(), local.bytes().end());
  AppendUDPHeader(f, 547, 546, message.size());
  f.insert(f.end(), message.begin(), message.end());
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (Quiet(), true);
  (void)quiet;
  static Port* port = new Port;  // lives for the process: its threads outlast the inputs
  if (size == 0 || size > 1400) return 0;
  const std::vector<std::uint8_t> exact(data + 1, data + size);
  Examine(exact);
  std::vector<std::uint8_t> message = exact;
  port->run([&](Internal in) {
    if ((data[0] & 1) && message.size() >= 4) {
      const std::uint32_t id = port->dhcp->mTransactionId;
      message[1] = 0, message[2] = std::uint8_t(id >> 8), message[3] = std::uint8_t(id);
    }
    if (data[0] & 2) port->dhcp->perform(in);
    port->receive(in, Frame(*port, message));
  });
  return 0;
}
