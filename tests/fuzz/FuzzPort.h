#pragma once

#include <Calverin/MACAddress.h>
#include <Calverin/Stack/ARPProtocol.h>
#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/IPv6Protocol.h>
#include <Calverin/Stack/L1Protocol.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/ReceivedBytes.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Calverin {
namespace Fuzzing {

// Turns the log off for the whole process: the inputs draw warnings by the million.
void Quiet();

// One port's stack as the receive-path fuzzers drive it: a bottom layer that keeps only the
// last frame the port sent (so nothing grows over the inputs) and an Ethernet layer with the
// given MAC address. The upper layers are added on the stack thread, through run().
class FuzzPort {
 public:
  explicit FuzzPort(const MACAddress& mac);

  // Runs f on the stack thread and waits for it.
  template <typename F>
  void run(F&& f) {
    stack.getScheduler().do_dispatch(std::forward<F>(f)).get();
  }

  // The layers most targets stand on, each registered with the layer below and entered in
  // the stack as the port itself builds them.
  std::shared_ptr<Stack::IPv4Protocol> addIPv4(Stack::Internal in);
  std::shared_ptr<Stack::ARPProtocol> addARP(Stack::Internal in);
  // Without duplicate-address detection, which would hold the addresses back.
  std::shared_ptr<Stack::IPv6Protocol> addIPv6(Stack::Internal in);

  // Hands the frame, sized exactly, to the Ethernet layer as received at `time`.
  void receive(Stack::Internal in, const std::vector<std::uint8_t>& frame,
               Stack::ReceivedBytes::TimePoint time = Stack::ReceivedBytes::TimePoint());

  // First, so that it outlives the layers that write it.
  std::vector<std::uint8_t> lastSent;
  Stack::ProtocolStack stack;
  std::shared_ptr<Stack::L1Protocol> l1;
  std::shared_ptr<Stack::EthernetProtocol> ethernet;
};

}  // namespace Fuzzing
}  // namespace Calverin
