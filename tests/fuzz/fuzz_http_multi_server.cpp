// The server side of the multi-flow HTTP traffic: a connection accepted by a multi-flow
// server gets the input as its request and upload, cut into up to three segments where the
// first two bytes say; a third byte chooses whether the peer then acknowledges what the
// server sent, closes its side, or resets. The session gathers the header, parses the
// request line and the "/random?" location, answers and sends or takes what it asks for.
// Nothing may read past the bytes, crash, hang or keep a session beyond the listener.
#include "TCPFuzzPort.h"

#include "Applications/HTTP/HTTPMultiServer.h"

#include <Calverin/Stack/TCPDecoder.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace Calverin;
using namespace Calverin::Fuzzing;
using namespace Calverin::Stack;

namespace {

struct Port : TCPFuzzPort {
  Port() {
    run([this](Internal in) {
      server = std::make_shared<HTTPMultiServer>(in, *tcp);
      listen(in);
    });
  }
  ~Port() {
    run([this](Internal in) { server->stop(in); });
  }
  void listen(Internal in) {
    HTTPMultiServerParams params;
    params.mTCPOptions.mLocalPort = TCPFuzzPort::HostPort;
    server->start(in, params);
  }

  // The sequence number after the last segment the port sent, when that was TCP.
  bool lastSentEnd(std::uint32_t& end) const {
    if (lastSent.size() < 14 + 20) return false;
    const std::uint8_t* ip = lastSent.data() + 14;
    const std::size_t ipHeader = std::size_t(ip[0] & 0x0f) * 4;
    const std::size_t ipLength = std::size_t(ip[2]) << 8 | ip[3];
    if (ip[9] != 6 || ipHeader < 20 || ipLength < ipHeader + 20 || 14 + ipLength > lastSent.size()) return false;
    const std::uint8_t* segment = ip + ipHeader;
    const std::size_t offset = std::size_t(segment[12] >> 4) * 4;
    if (offset < 20 || ipHeader + offset > ipLength) return false;
    const std::uint32_t seq = std::uint32_t(segment[4]) << 24 | std::uint32_t(segment[5]) << 16 |
                              std::uint32_t(segment[6]) << 8 | segment[7];
    end = seq + static_cast<std::uint32_t>(ipLength - ipHeader - offset) + ((segment[13] & 0x01) ? 1 : 0);
    return true;
  }

  std::shared_ptr<HTTPMultiServer> server;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (Quiet(), true);
  (void)quiet;
  if (size < 3) return 0;
  static Port port;
  const std::uint8_t ending = data[2];
  const std::uint8_t* payloadData = data + 3;
  const std::size_t payload = size - 3;
  std::size_t cuts[4] = {0, std::min<std::size_t>(data[0] * 64, payload), 0, payload};
  cuts[2] = std::min(payload, cuts[1] + std::size_t(data[1]) * 64);
  std::uint32_t iss = 0;
  bool open = false;
  std::uint32_t seq = 1001;
  port.run([&](Internal in) {
    if (!(open = port.synchronize(in, TCPOptionData(), iss))) return;
    for (int i = 0; i < 3; ++i) {
      const std::size_t length = cuts[i + 1] - cuts[i];
      port.deliverSegment(in, seq, iss + 1, TCPFlagACK | TCPFlagPSH, TCPOptionData(), payloadData + cuts[i], length);
      seq += static_cast<std::uint32_t>(length);
    }
  });
  // Each on a turn of its own, so that what the session queued (its answer) has gone out.
  std::uint32_t acked = iss + 1;
  for (int round = 0; open && round < (ending & 0x03); ++round) {
    bool more = false;
    port.run([&](Internal in) {
      // Acknowledging what came lets a GET answer or a PUT's end go on.
      std::uint32_t end = 0;
      if (!port.lastSentEnd(end) || end == acked) return;
      acked = end;
      more = true;
      port.deliverSegment(in, seq, acked, TCPFlagACK, TCPOptionData());
    });
    if (!more) break;
  }
  port.run([&](Internal in) {
    if (open && (ending & 0x04)) port.deliverSegment(in, seq, acked, TCPFlagACK | TCPFlagFIN, TCPOptionData());
    if (open && (ending & 0x08))
      port.deliverSegment(in, seq + ((ending & 0x04) ? 1 : 0), 0, TCPFlagRST, TCPOptionData());
  });
  port.run([&](Internal in) {
    // A fresh listener for the next input: the stop aborts what this one still holds, and
    // a session the listener kept past that would pile up over the inputs.
    port.server->stop(in);
    if (port.server->getSessionCount(in) != 0) std::abort();
    port.listen(in);
  });
  port.run([](Internal) {});
  return 0;
}
