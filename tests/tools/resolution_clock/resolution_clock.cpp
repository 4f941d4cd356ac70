// The port server's whole command set plus one family that only tests have, which holds the
// clock of a port's address resolution, so that a test keeps as many resolutions in progress
// as it likes however slowly its requests arrive:
//   "Test.ResolutionClock.Hold" [port id]: from now on the attempts (ARP requests, neighbour
//     solicitations) of the port's ARP and IPv6 layers, those it has then, are timed by a
//     clock that moves only when told; refused for a port with neither;
//   "Test.ResolutionClock.Advance" [port id, INT64 milliseconds]: moves that clock, and every
//     attempt that falls due meanwhile runs on the port's stack thread, in due order, before
//     the reply.
// Configuration from KQCONFPATH as for flowvane; logs to standard output; SIGTERM or SIGINT
// ends it.
#include "../common/TestServer.h"

#include <ManualTaskClock.h>

#include <Calverin/Communication/Binding.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/RPC/ClientSession.h>
#include <Calverin/Stack/ARPProtocol.h>
#include <Calverin/Stack/IPv6Protocol.h>

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace Calverin {

namespace Communication {
namespace Test {
namespace ResolutionClock {
struct Hold {};
struct Advance {};
}  // namespace ResolutionClock
}  // namespace Test
}  // namespace Communication

namespace Testing {

// The held clocks by port; the layers share theirs with it.
using HeldClocks = std::map<std::string, std::shared_ptr<ManualClock>>;

void Hold(HeldClocks& clocks, const RPC::RemoteId& port) {
  Stack::ProtocolStack& stack = Communication::Binding::Lookup<FlowvanePortController>(port).getProtocolStack();
  auto clock = std::make_shared<ManualClock>();
  const bool held = RunOnStack(stack, [&stack, clock](Stack::Internal in) {
    auto* arp = stack.findProtocol<Stack::ARPProtocol>(in);
    auto* ipv6 = stack.findProtocol<Stack::IPv6Protocol>(in);
    if (arp) arp->setResolutionClock(in, clock);
    if (ipv6) ipv6->setResolutionClock(in, clock);
    return arp || ipv6;
  });
  if (!held) throw std::invalid_argument("the port resolves no addresses: it has neither IPv4 nor IPv6");
  clocks[port.toString()] = clock;
}

void Advance(const HeldClocks& clocks, const RPC::RemoteId& port, long milliseconds) {
  const auto held = clocks.find(port.toString());
  if (held == clocks.end()) throw std::invalid_argument("the port's resolution clock is not held");
  if (milliseconds < 0) throw std::invalid_argument("a clock does not go back");
  Stack::ProtocolStack& stack = Communication::Binding::Lookup<FlowvanePortController>(port).getProtocolStack();
  std::shared_ptr<ManualClock> clock = held->second;
  RunOnStack(stack, [clock, milliseconds](Stack::Internal in) {
    clock->advance(in, std::chrono::milliseconds(milliseconds));
  });
}

}  // namespace Testing
}  // namespace Calverin

int main() {
  using namespace Calverin;
  // Served on the main thread only, as every command is.
  Testing::HeldClocks clocks;
  return Testing::RunTestServer("resolution_clock", [&clocks](FlowvaneServer& server) {
    using namespace Communication;
    Binding::Bind<Test::ResolutionClock::Hold, void>(
        server, [&clocks](RPC::ClientSession&, RPC::RemoteId port) { Testing::Hold(clocks, port); });
    Binding::Bind<Test::ResolutionClock::Advance, void>(
        server, [&clocks](RPC::ClientSession&, RPC::RemoteId port, long milliseconds) {
          Testing::Advance(clocks, port, milliseconds);
        });
  });
}
