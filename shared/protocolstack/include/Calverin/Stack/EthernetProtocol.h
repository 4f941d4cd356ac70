#pragma once

#include <Calverin/MACAddress.h>
#include <Calverin/Stack/EtherType.h>
#include <Calverin/Stack/EthernetSessionKey.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/Protocol.h>
#include <Calverin/Stack/VLANData.h>

#include <boost/optional.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>

namespace Calverin {
namespace Stack {

class EthernetSession;
class Session;
struct ReceivedData;

// The Ethernet layer of one emulated host: its own MAC, 0 to 4 stacked VLAN tags that it
// adds to every frame sent and demands on every frame taken, a registry of upper layers by
// EtherType, and one session per (peer MAC, EtherType), but for group frames that an upper
// layer takes without one (see setGroupPayloadCheck). Receive and send are specialised per
// tag count, so the per-frame code has fixed offsets. Stack thread only, except the
// External forms of the local-MAC accessors.
class EthernetProtocol : public Protocol {
 public:
  static constexpr std::uint16_t MaxVLANCount = 4;
  static constexpr std::size_t MaxHeaderLength = 14 + 4 * MaxVLANCount;
  // Received frames from new peers beyond this many sessions first close the longest idle
  // sessions that nothing is layered on, so spoofed source MACs cannot exhaust memory.
  static constexpr std::size_t MaxSessions = 4096;
  using HeaderTemplate = std::array<std::uint8_t, MaxHeaderLength>;

  // `lower` is the port's bottom layer, which is also the session frames leave through.
  EthernetProtocol(Internal, Protocol& lower);
  ~EthernetProtocol() override;

  Protocol& getLLP() override { return mLowerLayer; }
  const Protocol& getLLP() const override { return mLowerLayer; }

  // Throws ProtocolStack::ProtocolAlreadyRegistered when the EtherType is taken.
  void registerProtocol(Internal, EtherType type, Protocol& upper);
  // True for a payload to a group that the upper layer takes without keeping, using or sending
  // through the session it comes on (what every host on a link hears and only reads).
  using GroupPayloadCheck = bool (*)(const ReceivedData&);
  // Such payloads of the EtherType from a peer without a session go up on one session that
  // this layer keeps for them, instead of one made and closed for each.
  void setGroupPayloadCheck(Internal, EtherType type, GroupPayloadCheck check);
  // The first EtherType (in key order) under which the layer is registered.
  boost::optional<EtherType> findEtherType(const Protocol& upper) const;

  // Appends an innermost tag; throws std::runtime_error "Exceeded max vlan count" on a fifth.
  void addVLANTag(Internal, VLANData tag);
  // Installs the receive function and header template for the current tag count.
  void updateVLANConfig(Internal);
  std::uint16_t getVLANCount() const { return mVLANCount; }
  const std::array<VLANData, MaxVLANCount>& getVLANTags() const { return mVLANTags; }
  const HeaderTemplate& getHeaderTemplate() const { return mHeaderTemplate; }

  // The null MAC is refused (std::invalid_argument): a host never sends from it.
  void setLocalMAC(Internal, const MACAddress& mac);
  // Queues the Internal form without waiting; throws Scheduler::Stopped on a stopped stack.
  void setLocalMAC(External, const MACAddress& mac);
  const MACAddress& getLocalMAC(Internal) const { return mLocalMAC; }
  // Reads on the stack thread and waits; throws Scheduler::Stopped on a stopped stack.
  MACAddress getLocalMAC(External) const;

  // The upper layer's session towards the peer, made when missing; throws std::runtime_error
  // "ProtocolNotRegistered" for a layer without an EtherType here. The result is an EthernetSession.
  Session& openSession(Internal, Protocol& upper, const MACAddress& peer);
  // Prepends a header with this destination, the current local MAC and this EtherType.
  void send(Internal, Packet& packet, const MACAddress& destination, EtherType type);
  // Hands a complete frame unchanged to the lower session.
  void sendRaw(Internal, Packet& packet);
  // Sends through the upper layer's session towards ff:ff:ff:ff:ff:ff.
  void sendBroadcast(Internal, Packet& packet, Protocol& upper);

  void addSession(Internal, EthernetSessionKey key, std::shared_ptr<EthernetSession> session);
  // Never throws; the session object is released on a later turn of the stack thread.
  void removeSession(Internal, EthernetSessionKey key) noexcept;
  std::shared_ptr<EthernetSession> createSessionImpl(Internal, Protocol& upper, EtherType type,
                                                     const MACAddress& peer);
  EthernetSession* findSession(Internal, EthernetSessionKey key) const;
  std::size_t getSessionCount(Internal) const { return mSessions.size(); }

  Session& getLowerSession() const { return mLowerSession; }

 private:
  template <unsigned N>
  void do_pop(Internal, Session& lower, const ReceivedData& received);
  template <unsigned N>
  void updateVLANConfigImpl(Internal);
  template <unsigned N>
  void sendImpl(Internal, Packet& packet, const MACAddress& destination, EtherType type);
  void deliver(Internal, EthernetSession& session, const std::uint8_t* payload, std::size_t length,
               const ReceivedData& received);
  void evictIdleSessions(Internal);
  struct GroupReceiver {
    GroupPayloadCheck check = nullptr;
    std::shared_ptr<EthernetSession> session;  // made on first use
  };
  EthernetSession& groupSession(Internal, GroupReceiver& receiver, Protocol& upper, EtherType type);

  Protocol& mLowerLayer;
  Session& mLowerSession;
  MACAddress mLocalMAC;
  std::map<EthernetSessionKey, std::shared_ptr<EthernetSession>> mSessions;
  std::map<EtherType, Protocol*> mRegistry;
  std::array<VLANData, MaxVLANCount> mVLANTags{};
  std::uint16_t mVLANCount = 0;
  HeaderTemplate mHeaderTemplate{};
  std::uint64_t mActivity = 0;
  std::map<EtherType, GroupReceiver> mGroupReceivers;
};

// Calls EthernetProtocol::openSession.
Session& OpenEthernetSession(Internal, EthernetProtocol& ethernet, Protocol& upper, const MACAddress& peer);

// The first Ethernet layer below `layer` (through getLLP), or null when the walk reaches the
// bottom layer without one.
EthernetProtocol* FindEthernetBelow(const Protocol& layer);

}  // namespace Stack
}  // namespace Calverin
