// The IPv6 receive path of one port: any bytes behind an Ethernet header for the port (or for
// a group, when the first input byte is odd) go through the IPv6 layer, its neighbour
// discovery, its sessions, the ICMPv6 echo protocol and UDP. Nothing may read past the frame
// (AddressSanitizer sees the frame sized exactly), crash, hang or grow without bound.
#include <Calverin/Logging/Logger.h>
#include <Calverin/MACAddress.h>
#include <Calverin/Stack/EtherType.h>
#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/ICMPv6Protocol.h>
#include <Calverin/Stack/IPv6Protocol.h>
#include <Calverin/Stack/L1Protocol.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/ReceivedBytes.h>
#include <Calverin/Stack/UDPProtocol.h>

#include <cstdint>
#include <memory>
#include <typeindex>
#include <vector>

using namespace Calverin;
using namespace Calverin::Stack;

namespace {

const MACAddress kHostMAC({0x00, 0x11, 0x22, 0x33, 0x44, 0x55});

struct Port {
  Port() : stack(ProtocolStackConfig()) {
    stack.getScheduler().do_dispatch([this](Internal in) {
      l1 = L1Protocol::Create(in, stack);
      l1->mPushFunction = [](Internal, Packet&) {};
      ethernet = std::make_shared<EthernetProtocol>(in, *l1);
      ethernet->setLocalMAC(in, kHostMAC);
      stack.enter<L1Protocol>(ethernet, 0);
      auto ipv6 = IPv6Protocol::Create(in, *ethernet);
      ethernet->registerProtocol(in, EtherType::IPv6(), *ipv6);
      ipv6->mDuplicateAddressDetectionEnabled = false;
      ipv6->addManualAddress(in, IPv6Address::FromString("2001:db8:1::2"), 64);
      stack.enter<EthernetProtocol>(ipv6, 0x86dd);
      stack.enter<IPv6Protocol>(std::make_shared<ICMPv6Protocol>(in, *ipv6), 58);
      stack.enter<IPv6Protocol>(std::make_shared<UDPProtocol>(in, *ipv6), 17);
    }).get();
  }

  ProtocolStack stack;
  std::shared_ptr<L1Protocol> l1;
  std::shared_ptr<EthernetProtocol> ethernet;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    Logging::Detail::SetTreshold(Logging::CRITICAL);
    Logging::Logger::Instance().setFlushFunction(Logging::FlushFunction());
    return true;
  }();
  (void)quiet;
  static Port* port = new Port;  // lives for the process: its threads outlast the inputs
  if (size == 0) return 0;
  const bool toGroup = data[0] & 1;
  std::vector<std::uint8_t> frame = toGroup ? std::vector<std::uint8_t>{0x33, 0x33, 0, 0, 0, 1}
                                            : std::vector<std::uint8_t>(kHostMAC.bytes().begin(), kHostMAC.bytes().end());
  frame.insert(frame.end(), {0x02, 0, 0, 0, 0, 0x0b, 0x86, 0xdd});
  frame.insert(frame.end(), data + 1, data + size);
  port->stack.getScheduler().do_dispatch([&](Internal in) {
    const ReceivedBytes received(frame.data(), frame.size(), ReceivedBytes::TimePoint());
    port->ethernet->mPopFunction(in, *port->l1, received);
  }).get();
  return 0;
}
