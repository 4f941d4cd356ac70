/*
 * Builds and drives one IPv6 conversation. A session keeps a ready-made fixed header, plus any
 * extension headers, as bytes; on each send it stamps the payload length into them and puts them
 * in front of the packet for the lower session. On receive it looks up the protocol registered for
 * its next header and passes the payload up. A session with no upper layer can set off a deferred
 * sweep of unclaimed sessions. The free functions reuse or open a session over Ethernet to a known
 * MAC, claiming an existing passive session rather than making a second one.
 */
#include <Calverin/Stack/IPv6Session.h>

#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/FatalCheck.h>
#include <Calverin/Stack/IPv6Decoder.h>
#include <Calverin/Stack/IPv6Header.h>
#include <Calverin/Stack/IPv6Protocol.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/ProtocolStack.h>

#include <stdexcept>

namespace Calverin {
namespace Stack {

constexpr std::size_t IPv6Session::CleanupThreshold;

// The header size given to BasicSession is all of mHeaderData, extension headers included.
IPv6Session::IPv6Session(Internal in, IPv6Protocol& protocol, Session& lower, const IPv6SessionConfig& config)
    : BasicSession(in, protocol, lower, config, static_cast<std::uint16_t>(config.mHeaderData.size())) {}

// The config answers the received packet: its source becomes our destination.
IPv6Session::IPv6Session(Internal in, IPv6Protocol& protocol, Session& lower, const IPv6Decoder& received)
    : IPv6Session(in, protocol, lower, IPv6SessionConfig(received)) {}

void IPv6Session::do_push(Internal in, Packet& packet) {
  CALVERIN_STACK_FATAL_CHECK(mHeaderData.size() >= sizeof(IPv6Header));
  // Counts every byte after the 40-byte fixed header, both the extension headers in mHeaderData
  // and the packet body; e.g. 40 + 8 bytes of hop-by-hop header with a 100-byte packet gives 108.
  const std::size_t payloadLength = mHeaderData.size() + packet.size() - sizeof(IPv6Header);
  // The field is 16 bits, so a longer payload throws before the header is written or the packet
  // touched.
  if (payloadLength > 0xffff) throw std::length_error("IPv6Session::do_push: payload longer than 65535 bytes");
  IPv6Header::SetPayloadLength(mHeaderData.data(), static_cast<std::uint16_t>(payloadLength));
  // The length is written into mHeaderData before the copy, so each send carries its own length.
  packet.push_front(mHeaderData.data(), mHeaderData.size());
  IPv6Protocol& layer = getProtocol();
  if (!mLowerLayerSession) throw boost::bad_function_call();
  layer.do_push(in, *mLowerLayerSession, packet);
  // Counted only once the lower push returns; a throw leaves mSent unchanged.
  ++layer.mSent;
}

void IPv6Session::do_pop(Internal in, Session&, const IPv6Decoder& decoder) {
  // A session made for received packets answers the latest of them: its flow label too (the
  // traffic class is part of the key).
  if (mPassive) IPv6Header::SetFlowLabel(mHeaderData.data(), decoder.getFlowLabel());
  // The key's next header is the packet's upper layer: the table matched it.
  if (!mUpper) mUpper = getStack().findRegistered<IPv6Protocol>(static_cast<unsigned int>(getNextHeader()));
  // No protocol is registered for this next header, so the packet is dropped. Once the layer holds
  // CleanupThreshold sessions or more, the cached last session is released and the sweep is
  // dispatched to run later rather than inside this pop.
  if (!mUpper) {
    IPv6Protocol& layer = getProtocol();
    if (layer.getSessionCount(in) >= CleanupThreshold) {
      layer.mLastSession.reset();
      dispatch([&layer](Internal i) { layer.cleanupUnclaimedSessions(i); });
    }
    return;
  }
  mUpper->mPopFunction(in, *this, GetPayload(decoder));
}

// Key is source, destination, next header and traffic class. A match is claimed so it stops
// counting as passive; otherwise an Ethernet session to mac is opened below. Throws runtime_error
// when no Ethernet layer lies below.
IPv6Session& OpenIPv6SessionWithMAC(Internal in, IPv6Protocol& ipv6, IPv6NextHeader nextHeader,
                                    const IPv6Address& source, const IPv6Address& destination,
                                    std::uint8_t trafficClass, const MACAddress& mac) {
  const IPv6SessionConfig config(source, destination, nextHeader, trafficClass);
  const IPv6SessionKey key = config.getKey();
  if (IPv6Session* existing = ipv6.findSession(key)) {
    ipv6.claim(in, *existing);
    return *existing;
  }
  EthernetProtocol* ethernet = FindEthernetBelow(ipv6);
  if (!ethernet) throw std::runtime_error("OpenIPv6SessionWithMAC: no Ethernet layer below");
  Session& lower = OpenEthernetSession(in, *ethernet, ipv6, mac);
  return ipv6.addSession(in, key, std::make_shared<IPv6Session>(in, ipv6, lower, config));
}

// The source is the layer's choice for this destination.
IPv6Session& OpenIPv6SessionWithMAC(Internal in, IPv6Protocol& ipv6, IPv6NextHeader nextHeader,
                                    const IPv6Address& destination, std::uint8_t trafficClass,
                                    const MACAddress& mac) {
  return OpenIPv6SessionWithMAC(in, ipv6, nextHeader, ipv6.selectSourceIP(in, destination), destination,
                                trafficClass, mac);
}

}  // namespace Stack
}  // namespace Calverin
