// The PPPoE and PPP receive paths of one port whose discovery has opened a session with an
// access concentrator and whose link runs LCP, PAP, CHAP, IPCP (with an IPv4 layer over the
// link) and IPv6CP: by the first input byte the rest is a discovery frame, a whole session
// frame, or a PPP packet (protocol and information) inside a valid session frame. Nothing
// may read past the frame, crash, hang or grow without bound.
#include "FuzzFrames.h"
#include "FuzzPort.h"

#include <Calverin/Stack/EtherType.h>
#include <Calverin/Stack/PPP/PPPLink.h>
#include <Calverin/Stack/PPP/PPPoEDiscoveryProtocol.h>
#include <Calverin/Stack/PPP/PPPoESession.h>
#include <Calverin/Stack/PPP/PPPoESessionProtocol.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

using namespace Calverin;
using namespace Calverin::Fuzzing;
using namespace Calverin::Stack;

namespace {

const MACAddress kHostMAC({0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
const MACAddress kACMAC({0x02, 0x00, 0x00, 0x00, 0x00, 0xac});

struct Port : FuzzPort {
  Port() : FuzzPort(kHostMAC) {
    run([this](Internal in) {
      auto discovery = std::make_shared<PPPoEDiscoveryProtocol>(in, *ethernet);
      ethernet->registerProtocol(in, EtherType::PPPoEDiscovery(), *discovery);
      stack.enter<EthernetProtocol>(discovery, EtherType::PPPoEDiscovery().getValue());
      PPPLink& link = discovery->getPPPProtocol();
      auto ipv4 = IPv4Protocol::Create(in, static_cast<PPPProtocol&>(link));
      link.registerProtocol(in, PPPProtocolId::IPv4, *ipv4);
      stack.enter<PPPProtocol>(ipv4, 0x21);
      link.getPAP().setLogin("user", "pw");
      link.getCHAP().setSecret("secret");
      link.openIPv4(in);
      link.openIPv6(in);
      discovery->openSession(in, "svc", [](Internal, std::future<PPPoESession&>) {});
      deliver(in, 0x8863, {0x11, 0x07, 0, 0, 0, 7, 0x01, 0x01, 0, 3, 's', 'v', 'c'});
      deliver(in, 0x8863, {0x11, 0x65, 0x12, 0x34, 0, 7, 0x01, 0x01, 0, 3, 's', 'v', 'c'});
      link.start(in, *discovery->getSessionProtocol().getSession(), [](Internal, std::future<void>) {});
    });
  }

  // From the access concentrator, stamped now.
  void deliver(Internal in, std::uint16_t etherType, const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> frame = EthernetHeader(kHostMAC, kACMAC, etherType);
    frame.insert(frame.end(), payload.begin(), payload.end());
    receive(in, frame, std::chrono::system_clock::now());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (Quiet(), true);
  (void)quiet;
  static Port* port = new Port;  // lives for the process: its threads outlast the inputs
  if (size == 0 || size > 1500) return 0;
  std::vector<std::uint8_t> body(data + 1, data + size);
  std::uint16_t etherType = 0x8864;
  switch (data[0] % 3) {
    case 0:
      etherType = 0x8863;
      break;
    case 1:
      break;
    default: {
      std::vector<std::uint8_t> framed = {0x11, 0x00, 0x12, 0x34, static_cast<std::uint8_t>(body.size() >> 8),
                                          static_cast<std::uint8_t>(body.size())};
      framed.insert(framed.end(), body.begin(), body.end());
      body.swap(framed);
    }
  }
  port->run([&](Internal in) { port->deliver(in, etherType, body); });
  return 0;
}
