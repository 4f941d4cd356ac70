// The IGMP receive path of one port with memberships of every version and state: any bytes
// as the payload of an IPv4 datagram of protocol 2, to the all-systems group, to a member's
// group or to the IGMPv3 routers' group (by the first input byte, whose high bit also moves
// the layer's clock on by up to 12.7 s so that answers, repetitions and older-querier timers
// fall due). Nothing may read past the message, crash, hang or grow without bound.
#include "../unit/common/ManualMembershipClock.h"
#include "FuzzFrames.h"
#include "FuzzPort.h"

#include <Calverin/Stack/IGMPProtocol.h>
#include <Calverin/Stack/IGMPv3MemberSession.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

using namespace Calverin;
using namespace Calverin::Fuzzing;
using namespace Calverin::Stack;

namespace {

const MACAddress kHostMAC({0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
const IPv4Address kDestinations[] = {IPv4Address(224, 0, 0, 1), IPv4Address(239, 1, 1, 1), IPv4Address(239, 1, 1, 2),
                                     IPv4Address(239, 1, 1, 3), IPv4Address(224, 0, 0, 22)};

struct Port : FuzzPort {
  Port() : FuzzPort(kHostMAC) {
    run([this](Internal in) {
      auto ipv4 = addIPv4(in);
      ipv4->reconfigure(in, IPv4Address(10, 0, 0, 1), IPv4Address(10, 0, 0, 254), IPv4Address(255, 255, 255, 0));
      auto igmp = std::make_shared<IGMPProtocol>(in, *ipv4);
      stack.enter<IPv4Protocol>(igmp, 2);
      auto manual = std::make_unique<Testing::ManualMembershipClock>();
      clock = manual.get();
      igmp->setClock(in, std::move(manual));
      OpenIGMPMemberSession(in, *igmp, IGMPVersion::IGMPv1, kDestinations[1], false).Join(in);
      OpenIGMPMemberSession(in, *igmp, IGMPVersion::IGMPv2, kDestinations[2], false).Join(in);
      OpenIGMPMemberSession(in, *igmp, IGMPVersion::IGMPv3, kDestinations[3], false)
          .IPMulticastListen(in, IGMPv3FilterMode::Include, {IPv4Address(10, 0, 0, 7), IPv4Address(10, 0, 0, 8)});
    });
  }

  Testing::ManualMembershipClock* clock = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (Quiet(), true);
  (void)quiet;
  static Port* port = new Port;  // lives for the process: its threads outlast the inputs
  if (size == 0 || size > 1400) return 0;
  const IPv4Address& destination = kDestinations[(data[0] & 0x7f) % 5];
  const MACAddress group({0x01, 0x00, 0x5e, static_cast<std::uint8_t>(destination.bytes()[1] & 0x7f),
                          destination.bytes()[2], destination.bytes()[3]});
  std::vector<std::uint8_t> frame = EthernetHeader(group, kSenderMAC, 0x0800);
  AppendIPv4Header(frame, IPv4Address(10, 0, 0, 254), destination, 2, 1, size - 1);
  frame.insert(frame.end(), data + 1, data + size);
  port->run([&](Internal in) {
    port->receive(in, frame);
    if (data[0] & 0x80) port->clock->advance(in, std::chrono::milliseconds(100) * (data[0] & 0x7f));
  });
  return 0;
}
