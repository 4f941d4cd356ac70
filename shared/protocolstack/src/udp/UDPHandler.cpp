#include <Calverin/Stack/UDPHandler.h>

#include <Calverin/Stack/UDPDecoder.h>
#include <Calverin/Stack/UDPSocket.h>

#include <stdexcept>
#include <string>

namespace Calverin {
namespace Stack {

void UDPHandler::bind(Internal, UDPSocket& socket, std::uint16_t port) {
  if (mSockets.count(port)) throw std::runtime_error("UDP port already in use: " + std::to_string(port));
  mSockets.emplace(port, &socket);
}

void UDPHandler::close(Internal, UDPSocket& socket) {
  for (auto it = mSockets.begin(); it != mSockets.end(); ++it) {
    if (it->second == &socket) {
      mSockets.erase(it);
      return;
    }
  }
}

UDPSocket* UDPHandler::find(std::uint16_t port) const {
  const auto it = mSockets.find(port);
  return it == mSockets.end() ? nullptr : it->second;
}

bool UDPHandler::pop(Internal in, const IPv4Decoder& datagram) {
  const std::size_t size = datagram.getPayloadLength();
  // Too short for a header, or a length field that disagrees with the IP payload: dropped
  // here, so that nothing above reads past the datagram.
  if (size < 8) return true;
  const UDPDecoder decoder(datagram.getPayloadData(), size, datagram.getReceiveTime());
  if (decoder.getLength() > size || decoder.getLength() < 8) return true;
  if (mSockets.empty()) return false;
  UDPSocket* socket = find(decoder.getDestinationPort());
  if (!socket) return false;
  socket->pop(in, decoder, datagram.getSource(), datagram.getDestination());
  return true;
}

}  // namespace Stack
}  // namespace Calverin
