// The server side of the HTTP test traffic: a connection accepted by an HTTP server gets the
// input as its request and body, cut into up to three segments where the first two bytes say.
// The session gathers the header, parses the request line and location, answers and counts or
// reads the TLV body. Nothing may read past the bytes, crash, hang or grow unbounded.
#include "TCPFuzzPort.h"

#include <Calverin/Stack/HTTPServer.h>
#include <Calverin/Stack/HTTPSession.h>
#include <Calverin/Stack/TCPDecoder.h>

#include <algorithm>
#include <cstdint>
#include <memory>

using namespace Calverin;
using namespace Calverin::Fuzzing;
using namespace Calverin::Stack;

namespace {

struct Port : TCPFuzzPort {
  Port() {
    run([this](Internal in) {
      server = std::make_unique<HTTPServer>(in, *tcp);
      listen(in);
    });
  }
  ~Port() {
    run([this](Internal in) { server->stop(in); });
  }
  void listen(Internal in) {
    TCPOptions options;
    options.mLocalPort = TCPFuzzPort::HostPort;
    server->start(in, options);
  }

  std::unique_ptr<HTTPServer> server;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (Quiet(), true);
  (void)quiet;
  if (size < 2) return 0;
  static Port port;
  const std::size_t payload = size - 2;
  std::size_t cuts[4] = {0, std::min<std::size_t>(data[0] * 64, payload), 0, payload};
  cuts[2] = std::min(payload, cuts[1] + std::size_t(data[1]) * 64);
  port.run([&](Internal in) {
    std::uint32_t iss = 0;
    if (!port.synchronize(in, TCPOptionData(), iss)) return;
    std::uint32_t seq = 1001;
    for (int i = 0; i < 3; ++i) {
      const std::size_t length = cuts[i + 1] - cuts[i];
      port.deliverSegment(in, seq, iss + 1, TCPFlagACK | TCPFlagPSH, TCPOptionData(), data + 2 + cuts[i], length);
      seq += static_cast<std::uint32_t>(length);
    }
    // A fresh listener for the next input: the stop aborts what this one still holds.
    port.server->stop(in);
    port.listen(in);
  });
  port.run([](Internal) {});
  return 0;
}
