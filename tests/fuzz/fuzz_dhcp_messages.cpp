// The DHCPv4 client's receive path: the input's first byte steers, the rest is a DHCP message
// (the UDP payload to port 68), sized exactly so that AddressSanitizer sees any read past
// it. Bit 0 stamps the client's transaction id into the message (so it reaches the state
// machine), bit 1 starts a new acquisition first. Every message is also decoded, validated,
// read through every getter and printed on its own. Nothing may read past the message,
// crash, hang or grow without bound.
#include "FuzzFrames.h"
#include "FuzzPort.h"

#include <Calverin/Stack/DHCPDecoder.h>
#include <Calverin/Stack/DHCPProtocol.h>
#include <Calverin/Stack/UDPProtocol.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <vector>

using namespace Calverin;
using namespace Calverin::Fuzzing;
using namespace Calverin::Stack;

namespace {

const MACAddress kHostMAC({0x02, 0x00, 0x00, 0x00, 0x26, 0x01});

struct Port : FuzzPort {
  Port() : FuzzPort(kHostMAC) {
    run([this](Internal in) {
      auto ipv4 = addIPv4(in);
      addARP(in);
      auto udp = std::make_shared<UDPProtocol>(in, *ipv4);
      ipv4->registerProtocol(in, IPProtNum::UDP, *udp);
      stack.enter<IPv4Protocol>(udp, 17);
      dhcp = DHCPProtocol::Create(in, *udp).get();
      dhcp->perform(in);
    });
  }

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
  std::vector<std::uint8_t> f = EthernetHeader(kHostMAC, kSenderMAC, 0x0800);
  AppendIPv4Header(f, IPv4Address(198, 18, 5, 1), IPv4Address(255, 255, 255, 255), 17, 64, 8 + message.size());
  AppendUDPHeader(f, 67, 68, message.size());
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
  Examine(exact.data(), exact.size());
  std::vector<std::uint8_t> message = exact;
  port->run([&](Internal in) {
    if ((data[0] & 1) && message.size() >= 8) {
      const std::uint32_t xid = port->dhcp->mTransactionId;
      for (int i = 0; i < 4; ++i) message[4 + i] = std::uint8_t(xid >> (24 - 8 * i));
    }
    if (data[0] & 2) port->dhcp->perform(in);
    port->receive(in, Frame(message));
  });
  return 0;
}
