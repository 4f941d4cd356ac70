/*
 * A UDP endpoint over IPv4 that works without sessions. bind enters the socket in the IPv4
 * protocol's UDPHandler table by port, and UDPHandler passes datagrams for that port to pop, which
 * calls the bound callback. send builds the UDP and IPv4 headers itself and hands them to sendRaw.
 * The constructor and resolve run their work on the stack's scheduler and block for the result.
 */
#include <Calverin/Stack/UDPSocket.h>

#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/IPv4Fragmentation.h>
#include <Calverin/Stack/IPv4PacketFactory.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/Random.h>
#include <Calverin/Stack/UDPHandler.h>
#include <Calverin/Stack/UDPPacket.h>

#include <stdexcept>
#include <string>

namespace Calverin {
namespace Stack {

namespace {

IPv4Protocol& FindIPv4(ProtocolStack& stack) {
  const Scheduler& scheduler = stack.getScheduler();
  if (scheduler.stopped()) throw Scheduler::Stopped();
  // The IPv4 protocol is fetched on the scheduler's thread, and the constructor blocks until it
  // arrives.
  IPv4Protocol* found = scheduler
                            .do_dispatch([&stack](Internal in) {
                              return const_cast<IPv4Protocol*>(&stack.getProtocol<IPv4Protocol>(in));
                            })
                            .get();
  return *found;
}

}  // namespace

UDPSocket::UDPSocket(External, ProtocolStack& stack) : mIPv4(FindIPv4(stack)), mHandler(mIPv4.getUDPHandler()) {}

UDPSocket::~UDPSocket() {
  // The table must never point at a destroyed socket.
  if (is_bound()) mHandler.close(Internal(), *this);
}

void UDPSocket::bind(Internal in, std::uint16_t port, Callback callback) {
  // Rebinding needs a close first.
  if (is_bound()) throw std::runtime_error("UDP socket already bound to port: " + std::to_string(mLocalPort));
  // Port 0 would enter the table while the socket still counts as unbound.
  if (port == 0) throw std::invalid_argument("UDP socket cannot bind to port 0");
  // The handler's table entry is added before mLocalPort is set, so a port already in use throws
  // while the socket is still unbound.
  mHandler.bind(in, *this, port);
  mLocalPort = port;
  if (ProtocolStack::Listener* listener = mIPv4.mStack.mListener) listener->onAddedUDP(port);
  mCallback = std::move(callback);
}

void UDPSocket::close(Internal in) {
  // mLocalPort 0 marks an unbound socket, so closing one does nothing.
  if (!is_bound()) return;
  mHandler.close(in, *this);
  if (ProtocolStack::Listener* listener = mIPv4.mStack.mListener) listener->onRemovedUDP(mLocalPort);
  mLocalPort = 0;
}

void UDPSocket::send(Internal in, Packet& payload, const IPv4Address& destination, std::uint16_t destinationPort) {
  const std::uint16_t sourcePort =
      is_bound() ? mLocalPort : static_cast<std::uint16_t>(GetRandomNumber(0xC000, 0xFFFF));
  const IPv4Address source = mIPv4.getAddress(in);
  MakeUDPv4Packet(payload, sourcePort, destinationPort, source, destination);
  // The IPv4 header is prepended around the UDP datagram and uses the same addresses as the UDP
  // checksum.
  MakeIPv4Packet(payload, IPProtNum::UDP, source, destination, IPv4OptionData());
  // A datagram longer than one frame leaves in fragments, as a session's would.
  const std::size_t mtu = mIPv4.getMaxDatagramLength(in);
  // With an mtu of 1500, a 1400-byte datagram goes out whole and a 3000-byte one goes out in
  // fragments.
  if (payload.size() <= mtu) return mIPv4.sendRaw(in, payload);
  for (Packet& fragment : MakeIPv4FragmentPackets(payload, static_cast<unsigned>(mtu))) mIPv4.sendRaw(in, fragment);
}

void UDPSocket::resolve(External, const IPv4Address& destination) {
  const Scheduler& scheduler = mIPv4.mStack.getScheduler();
  if (scheduler.stopped()) throw Scheduler::Stopped();
  // The promise is shared because the dispatched task and the resolve callback both hold it, and
  // either one may complete it.
  auto promise = std::make_shared<std::promise<void>>();
  std::future<void> future = promise->get_future();
  IPv4Protocol& ipv4 = mIPv4;
  scheduler.dispatchImpl([&ipv4, destination, promise](Internal in) {
    try {
      ipv4.resolve(in, destination, true, [promise](Internal, std::future<MACAddress> result) {
        // The MAC address is discarded; only success or failure reaches the waiting caller.
        SetPromise(*promise, [&result] { result.get(); });
      });
    } catch (...) {
      SetPromiseException(*promise, std::current_exception());
    }
  });
  // Blocks until resolution finishes; a stored error is rethrown here.
  future.get();
}

void UDPSocket::pop(Internal in, const UDPDecoder& decoder, IPv4Address source, IPv4Address destination) {
  // A bound socket without a callback drops what it receives.
  if (!mCallback) return;
  mCallback(in, decoder, source, destination);
}

}  // namespace Stack
}  // namespace Calverin
