// The IPv6 receive path of one port: any bytes behind an Ethernet header for the port (or for
// a group, when the first input byte is odd) go through the IPv6 layer, its neighbour
// discovery, its sessions, the ICMPv6 echo protocol and UDP. Nothing may read past the frame
// (AddressSanitizer sees the frame sized exactly), crash, hang or grow without bound.
#include "FuzzFrames.h"
#include "FuzzPort.h"

#include <Calverin/Stack/ICMPv6Protocol.h>
#include <Calverin/Stack/UDPProtocol.h>

#include <cstdint>
#include <memory>
#include <vector>

using namespace Calverin;
using namespace Calverin::Fuzzing;
using namespace Calverin::Stack;

namespace {

const MACAddress kHostMAC({0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
const MACAddress kAllNodesMAC({0x33, 0x33, 0, 0, 0, 1});

struct Port : FuzzPort {
  Port() : FuzzPort(kHostMAC) {
    run([this](Internal in) {
      auto ipv6 = addIPv6(in);
      ipv6->addManualAddress(in, IPv6Address::FromString("2001:db8:1::2"), 64);
      stack.enter<IPv6Protocol>(std::make_shared<ICMPv6Protocol>(in, *ipv6), 58);
      stack.enter<IPv6Protocol>(std::make_shared<UDPProtocol>(in, *ipv6), 17);
    });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (Quiet(), true);
  (void)quiet;
  static Port* port = new Port;  // lives for the process: its threads outlast the inputs
  if (size == 0) return 0;
  const bool toGroup = data[0] & 1;
  std::vector<std::uint8_t> frame = EthernetHeader(toGroup ? kAllNodesMAC : kHostMAC, kSenderMAC, 0x86dd);
  frame.insert(frame.end(), data + 1, data + size);
  port->run([&](Internal in) { port->receive(in, frame); });
  return 0;
}
