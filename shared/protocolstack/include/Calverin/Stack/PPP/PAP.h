#pragma once

#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/PPP/PPPControlPacket.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Calverin {
namespace Stack {

class PPPLink;
class Session;

// Builds an Authenticate-Request: code 1, id, length, the peer id and the password, each
// after its one-octet length. Both must be at most 255 octets (the setter sees to it).
void MakePAPRequest(Packet& packet, std::uint8_t id, const std::string& peerId, const std::string& password);

// The PAP client of the link: once started it sends Authenticate-Requests every second
// until the peer acknowledges one, which starts the link's network phase. A Nak is logged
// and the requests go on.
class PAP {
 public:
  PAP();
  // Over 255 octets fails with std::length_error ("PAP user name too long", "PAP password
  // too long") and keeps the old values: the length octets could not carry them.
  void setLogin(const std::string& peerId, const std::string& password);
  void start(Internal in, PPPLink& link, Session& session);
  void handle(Internal in, PPPLink& link, Session& session, const LCPDecoder& packet);

  std::int32_t getState() const { return mState; }
  const std::string& getPeerId() const { return mPeerId; }

 private:
  void sendConfigureRequest(Internal in, PPPLink& link, Session& session);

  std::int32_t mState = 0;
  std::uint8_t mIdentifier = 0;
  std::string mPeerId;
  std::string mPassword;
  std::shared_ptr<char> mAlive = std::make_shared<char>();
};

}  // namespace Stack
}  // namespace Calverin
