#pragma once

#include <Calverin/Stack/IPv4FragmentHandler.h>
#include <Calverin/Stack/IPv4PacketFactory.h>
#include <Calverin/Stack/IPv4SessionConfig.h>
#include <Calverin/Stack/IPv4SessionKey.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/Session.h>

#include <cstdint>

namespace Calverin {
namespace Stack {

class IPv4Protocol;
class Protocol;

// One conversation of the IPv4 layer: datagrams of one protocol and type of service
// between a local and a remote address, over one lower-layer session. It adds the header
// to what the upper layer pushes, fragments what exceeds its maximum data length and
// reassembles what arrives in fragments.
class IPv4Session : public Session {
 public:
  IPv4Session(Internal in, IPv4Protocol& layer, Protocol& upper, Session& lower, const IPv4SessionConfig& config);

  void do_push(Internal in, Packet& packet);
  // Takes the session out of its layer's table, then calls done (std::bad_function_call if empty).
  void do_close(Internal in, Function<void(Internal)> done);

  void fragment_and_push(Internal in, Packet& packet);
  bool registerFragment(const IPv4Decoder& fragment) { return mFragments.registerFragment(fragment); }
  // Files a fragment; a datagram made whole goes up as if it had arrived in one piece.
  void handleFragment(Internal in, const IPv4Decoder& fragment);
  std::vector<std::uint8_t> getCompletePacket(std::uint16_t id) { return mFragments.getCompletePacket(id); }

  IPv4SessionKey getKey() const;
  const IPv4SessionConfig& getConfig() const { return mConfig; }
  // Kept in the configuration and in the header template, so the next packet carries it.
  void setTimeToLive(Internal, std::uint8_t ttl);
  IPv4Address getLocalAddress() const { return mConfig.mHeader.getSource(); }
  IPv4Address getRemoteAddress() const { return mConfig.mHeader.getDestination(); }
  Protocol& getUpperProtocol() const { return mUpper; }
  IPv4Protocol& getLayer() const { return mLayer; }
  std::uint64_t getMaxDataLength() const { return mMaxDataLength; }
  IPv4FragmentHandler& getFragmentHandler() { return mFragments; }
  const IPv4FragmentHandler& getFragmentHandler() const { return mFragments; }

  // Receive order of the latest datagram, for evicting the longest idle passive session.
  std::uint64_t mLastActivity = 0;
  // Made by a received datagram rather than opened locally.
  bool mPassive = false;

 private:
  IPv4Protocol& mLayer;
  Protocol& mUpper;
  IPv4SessionConfig mConfig;
  std::uint64_t mMaxDataLength;
  IPv4PacketFactory mFactory;
  IPv4FragmentHandler mFragments;
};

}  // namespace Stack
}  // namespace Calverin
