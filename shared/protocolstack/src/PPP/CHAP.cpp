/*
 * Answers CHAP challenges with an MD5 response and follows success and failure messages. A
 * challenge is code 1, success is code 3 and failure is code 4; any other code is ignored. The
 * first success after start or after a failure starts the link's network phase.
 */
#include <Calverin/Stack/PPP/CHAP.h>

#include <Calverin/LogLimiter.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/PPP/MD5.h>
#include <Calverin/Stack/PPP/PPPLink.h>

namespace Calverin {
namespace Stack {

namespace {

LogLimiter& DecoderLog() {
  static LogLimiter limiter;
  return limiter;
}

}  // namespace

void CHAP::start(Internal, PPPLink&, Session&) {}

void CHAP::handle(Internal in, PPPLink& link, Session& session, const CHAPDecoder& packet) {
  if (!packet.validate("CHAP", DecoderLog(), false)) return;
  switch (packet.code()) {
    case 1:
      // Identifier, Value-Size and the whole value must lie within the packet.
      if (packet.length() < 5 || 5u + packet.data[4] > packet.length()) {
        if (Logging::Detail::IsAllowed(Logging::WARNING) && DecoderLog().allow())
          FV_LOG(WARNING) << "CHAPDecoder validation failed.";
        return;
      }
      sendReply(in, session, packet);
      return;
    case 3:
      // A repeated success does not restart the network phase. A failure clears the flag, so a
      // later success starts it again.
      if (!mSucceeded) {
        mSucceeded = true;
        link.startNetworkPhase(in, session);
      }
      return;
    case 4:
      mSucceeded = false;
      return;
    default:
      return;
  }
}

// The digest covers the identifier, then the secret, then the challenge value. The packet is built
// back to front: the digest, then the value size 16, then a control header with code 2 and the
// challenge's identifier.
void CHAP::sendReply(Internal in, Session& session, const CHAPDecoder& challenge) {
  MD5 digest;
  const std::uint8_t id = challenge.identifier();
  digest.update(&id, 1);
  digest.update(mSecret.data(), static_cast<unsigned int>(mSecret.size()));
  digest.update(challenge.data + 5, challenge.data[4]);
  digest.finalize();
  Packet response;
  response.push_front(digest.digest(), 16);
  *response.prepend(1) = 16;
  PrependControlHeader(response, 2, id);
  SendPPP(in, session, response, PPPProtocolId::CHAP);
}

}  // namespace Stack
}  // namespace Calverin
