/*
 * Builds a TCP session stacked on a lower session. Outgoing packets go straight to the lower
 * session's push, and close is routed to `do_close`. It reserves a fixed 20-byte header. Snapshot
 * statistics take their interval length and buffer capacity from the session's TCP options.
 */
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/TCPSession.h>

namespace Calverin {
namespace Stack {

namespace {
// A TCP header without options is 20 bytes long.
constexpr std::uint16_t HeaderLength = 20;
}  // namespace

TCPSession::TCPSession(Internal in, TCPProtocol& protocol, Session& lowerSession, const TCPSessionConfig& config)
    : Session(in, *lowerSession.mStack, lowerSession, &typeid(TCPSession),
              // Segments go down through the lower session's own push.
              PushFunction([&lowerSession](Internal i, Packet& packet) { lowerSession.push(i, packet); }),
              CloseFunction([this](Internal i, Function<void(Internal)> done) { do_close(i, done); }), HeaderLength),
      TCPSessionConfig(config),
      mProtocol(protocol) {
  mIntervalDuration = config.mTCPOptions.mSnapshotIntervalDuration;
  setBufferCapacity(in, static_cast<std::size_t>(config.mTCPOptions.mSnapshotBufferLength));
  FV_LOG(TRACE) << config.getRole() << " create session with key " << getSessionKey();
}

}  // namespace Stack
}  // namespace Calverin
