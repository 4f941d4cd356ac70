/*
 * Specializes the generic control protocol state machine for IPv6CP. It negotiates one option, of
 * type 1 and length 10, which carries an 8-byte interface identifier. The base class builds each
 * Configure-Request around prependOption, passes acceptable peer options to takePeerValue and
 * passes Nak'd values to adoptValue.
 */
#include <Calverin/Stack/PPP/IPv6CP.h>

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/PPP/PPPLink.h>

#include <algorithm>

namespace Calverin {
namespace Stack {

namespace {

// Reads the identifier from bytes 2 to 9; callers pass only options already matched to length 10.
IPv6InterfaceId IdOf(const std::uint8_t* option) {
  IPv6InterfaceId::Bytes bytes;
  std::copy(option + 2, option + 10, bytes.begin());
  return IPv6InterfaceId(bytes);
}

}  // namespace

IPv6CP::IPv6CP() : NetworkControlProtocol(PPPProtocolId::IPv6CP, "IPv6CP", 1, 10) {}

void IPv6CP::prependOption(Packet& packet) const {
  std::uint8_t* option = packet.prepend(10);
  option[0] = 1;
  option[1] = 10;
  std::copy(mLocalInterfaceId.bytes().begin(), mLocalInterfaceId.bytes().end(), option + 2);
}

void IPv6CP::takePeerValue(const std::uint8_t* option) { mRemoteInterfaceId = IdOf(option); }

void IPv6CP::adoptValue(const std::uint8_t* option) { mLocalInterfaceId = IdOf(option); }

void IPv6CP::thisLayerUp(Internal in, PPPLink& link) {
  if (!mProtocol) {
    FV_LOG(ERROR) << "IPv6CP opened without an IPv6 layer on the link.";
    return;
  }
  // The IPv6 session opens on the link before the link hears that this network protocol is open.
  link.openSession(in, *mProtocol, PPPProtocolId::IPv6);
  link.networkOpened(in);
}

}  // namespace Stack
}  // namespace Calverin
