#pragma once

#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/PPP/PPPControlPacket.h>

#include <string>

namespace Calverin {
namespace Stack {

class PPPLink;
class Session;

// The CHAP responder (MD5) of the link: answers every Challenge with MD5(identifier, secret,
// challenge) and starts the network phase on the first Success.
class CHAP {
 public:
  void start(Internal in, PPPLink& link, Session& session);
  void setSecret(const std::string& secret) { mSecret = secret; }
  void handle(Internal in, PPPLink& link, Session& session, const CHAPDecoder& packet);
  bool getSucceeded() const { return mSucceeded; }

 private:
  void sendReply(Internal in, Session& session, const CHAPDecoder& challenge);

  std::string mSecret;
  bool mSucceeded = false;
};

}  // namespace Stack
}  // namespace Calverin
