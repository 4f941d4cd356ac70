// The TCP receive path of one port over IPv4: the input's first byte chooses between a stray
// segment (the decoder, its option walk and the layer's answers) and a segment for a
// connection a listener accepted (the connection's pop: state machine, congestion control,
// out-of-order store, SACK blocks). Ports and checksum are fixed up so that the bytes get
// past the layer's checks. Nothing may read past the segment, crash, hang or grow unbounded.
#include "TCPFuzzPort.h"

#include <Calverin/Stack/TCPDecoder.h>
#include <Calverin/Stack/TCPServerSocket.h>
#include <Calverin/Stack/TCPSession.h>

#include <cstdint>
#include <memory>
#include <vector>

using namespace Calverin;
using namespace Calverin::Fuzzing;
using namespace Calverin::Stack;

namespace {

class Server final : public TCPServerSocket {
 public:
  using TCPServerSocket::TCPServerSocket;
  void onSessionCreated(Internal, std::shared_ptr<TCPSession> session, const TCPDecoder&) override {
    mSession = session;
  }
  std::shared_ptr<TCPSession> mSession;
};

// Ports set to the connection's, checksum made right.
void FixUp(std::vector<std::uint8_t>& tcp) {
  if (tcp.size() < 20) return;
  tcp[0] = 0x9c;
  tcp[1] = 0x40;
  tcp[2] = 0;
  tcp[3] = TCPFuzzPort::HostPort;
  tcp[16] = tcp[17] = 0;
  const std::uint16_t folded =
      TCPChecksumFold(IPAddress(TCPFuzzPort::Peer), IPAddress(TCPFuzzPort::Host), tcp.data(), tcp.size());
  tcp[16] = std::uint8_t(~folded >> 8);
  tcp[17] = std::uint8_t(~folded);
}

struct Port : TCPFuzzPort {
  Port() {
    run([this](Internal in) {
      server = std::make_unique<Server>(in, *tcp);
      TCPOptions options;
      options.mLocalPort = TCPFuzzPort::HostPort;
      server->bind(in, options);
    });
  }

  std::unique_ptr<Server> server;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (Quiet(), true);
  (void)quiet;
  if (size < 1) return 0;
  static Port port;
  std::vector<std::uint8_t> segment(data + 1, data + size);
  port.run([&](Internal in) {
    if (data[0] & 1) {
      // A fresh connection: SYN with SACK-permitted, then the handshake's ACK.
      TCPOptionData options;
      for (std::uint8_t b : {2, 4, 5, 0xb4, 4, 2, 3, 3, 7, 1}) options.append(b);
      while (options.size() % 4) options.append(1);
      std::uint32_t iss = 0;
      if (port.synchronize(in, options, iss)) port.deliverSegment(in, 1001, iss + 1, TCPFlagACK, TCPOptionData());
    }
    FixUp(segment);
    port.deliver(in, segment);
    if (port.server->mSession) {
      port.server->mSession->abort(in);
      port.server->mSession.reset();
    }
  });
  port.run([](Internal) {});
  return 0;
}
