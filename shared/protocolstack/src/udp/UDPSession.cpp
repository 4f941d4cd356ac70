/*
 * A UDP session sends by wrapping each packet in a UDP header for its own ports and addresses and
 * pushing it to its lower session. It receives by handing the datagram's payload to the upper
 * protocol registered on its local port.
 */
#include <Calverin/Stack/UDPSession.h>

#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/UDPPacket.h>
#include <Calverin/Stack/UDPProtocol.h>

#include <boost/function.hpp>


namespace Calverin {
namespace Stack {

constexpr std::size_t UDPSession::CleanupThreshold;

UDPSession::UDPSession(Internal in, UDPProtocol& protocol, Session& lower, const UDPSessionConfig& config)
    : BasicSession(in, protocol, lower, config, 8) {}

UDPSessionKey UDPSession::getKey() const {
  UDPSessionKey key;
  key.localPort = mLocalPort;
  key.remotePort = mRemotePort;
  key.localAddress = mLocalAddress;
  key.remoteAddress = mRemoteAddress;
  return key;
}

void UDPSession::do_push(Internal in, Packet& packet) {
  // Checked before the header is prepended, so a session without a usable lower layer leaves the
  // packet unchanged.
  if (!mLowerLayerSession || !mLowerLayerSession->mPushFunction) throw boost::bad_function_call();
  MakeUDPPacket(packet, mLocalPort, mRemotePort, mLocalAddress, mRemoteAddress);
  mLowerLayerSession->push(in, packet);
  ++getProtocol().mSent;
}

void UDPSession::do_pop(Internal in, Session&, const UDPDecoder& decoder) {
  // The upper protocol is looked up by local port on first use and kept once found.
  if (!mUpper) mUpper = getStack().findRegistered<UDPProtocol>(mLocalPort);
  if (!mUpper) {
    UDPProtocol& layer = getProtocol();
    // Sessions that nobody claims pile up. Past CleanupThreshold sessions, the cache is cleared
    // and a sweep of unclaimed sessions is dispatched to run later, not while this pop is still in
    // progress.
    if (layer.getSessionCount(in) >= CleanupThreshold) {
      layer.mLastSession.reset();
      dispatch([&layer](Internal i) { layer.cleanupUnclaimedSessions(i); });
    }
    return;
  }
  const ReceivedBytes payload(decoder.getPayloadData(), decoder.getPayloadLength(), decoder.getReceiveTime());
  mUpper->mPopFunction(in, *this, payload);
}

}  // namespace Stack
}  // namespace Calverin
