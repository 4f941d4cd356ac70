#pragma once

#include <Calverin/IPv4Address.h>
#include <Calverin/LogLimiter.h>
#include <Calverin/MACAddress.h>
#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/IPProtNum.h>
#include <Calverin/Stack/IPv4Decoder.h>
#include <Calverin/Stack/IPv4Session.h>
#include <Calverin/Stack/IPv4SessionConfig.h>
#include <Calverin/Stack/IPv4SessionKey.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/Protocol.h>
#include <Calverin/Stack/UDPHandler.h>

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>

namespace Calverin {
namespace Stack {

class EthernetProtocol;
class PPPProtocol;

// The IPv4 layer of one port: its address, gateway and netmask, the upper protocols by
// protocol number, the bound UDP sockets and one session per (remote, local, protocol,
// type of service). It checks every received datagram and hands it to a socket, to its
// session or to a passive session made for the sender. How datagrams reach the next hop
// is the link adapter's business (IPv4OverEthernet, IPv4OverPPP). Stack thread only,
// except OpenIPv4Session(External, ...).
class IPv4Protocol : public Protocol {
 public:
  using ResolveCallback = std::function<void(Internal, std::future<MACAddress>)>;
  using OpenCallback = std::function<void(Internal, std::future<IPv4Session&>)>;

  static constexpr std::uint64_t LoggedValidationFailures = 100;
  // Sessions made by received datagrams beyond this make room by closing the longest idle
  // ones, so that spoofed sources cannot grow the table without bound.
  static constexpr std::size_t MaxPassiveSessions = 4096;
  // Datagrams in reassembly over all sessions (each holds a 64 KiB buffer); beyond this the
  // longest idle sessions give up theirs.
  static constexpr std::size_t MaxReassemblies = 64;

  // The layer on the port's Ethernet layer or PPP link; registering it is the caller's task.
  static std::shared_ptr<IPv4Protocol> Create(Internal in, EthernetProtocol& lower);
  static std::shared_ptr<IPv4Protocol> Create(Internal in, PPPProtocol& lower);

  IPv4Protocol(Internal in, Protocol& lowerLayer);
  ~IPv4Protocol() override;

  // Throws std::runtime_error "Protocol already registered"; the first registration stays.
  void registerProtocol(Internal in, IPProtNum number, Protocol& upper);
  Protocol* findSlowPathHLP(IPProtNum number) const;
  // The receiver of a protocol number, or null.
  Protocol* findHLP(IPProtNum number) const;

  void reconfigure(Internal in, const IPv4Address& address, const IPv4Address& gateway, const IPv4Address& netmask);
  const IPv4Address& getAddress(Internal) const { return mAddress; }
  const IPv4Address& getGateway(Internal) const { return mGateway; }
  const IPv4Address& getNetmask(Internal) const { return mNetmask; }
  void enablePromiscuous(Internal) { mPromiscuous = true; }
  void disablePromiscuous(Internal) { mPromiscuous = false; }
  bool isPromiscuous() const { return mPromiscuous; }

  void openSession(Internal in, const IPv4SessionConfig& config, const OpenCallback& callback);
  void openSession(Internal in, IPProtNum protocol, const IPv4Address& remote, unsigned char tos,
                   const OpenCallback& callback);
  // The session that openSession would give its callback at once, or nullptr when it would
  // wait (for an address resolution, say) or has no way at once; throws what openSession would
  // pass on. For callers that go on at once with the session, without the ready future.
  IPv4Session* openSessionAtOnce(Internal in, const IPv4SessionConfig& config) {
    return do_openSessionAtOnce(in, config);
  }
  IPv4Session& openBroadcastSession(Internal in, IPProtNum protocol, unsigned char tos);
  IPv4Session& openMulticastSession(Internal in, IPProtNum protocol, const IPv4Address& group, unsigned char tos);
  // Throws std::runtime_error "Protocol was not registered." when no upper protocol has the number.
  IPv4Session& openSessionUsingLLS(Internal in, Session& lowerSession, const IPv4SessionConfig& config);
  IPv4Session& openSessionWithMAC(Internal in, const IPv4SessionConfig& config, const MACAddress& mac);
  // Never throws; the session object goes on a later turn of the stack thread.
  void removeSession(Internal in, const IPv4SessionKey& key);
  std::size_t getSessionCount(Internal) const { return mSessions.size(); }
  IPv4Session* findSession(Internal, const IPv4SessionKey& key) const;
  static IPv4SessionKey getSessionKey(Session& lower, const IPv4Decoder& decoder);

  void resolve(Internal in, const IPv4Address& address, bool useCache, ResolveCallback callback);
  // A packet that starts with its IPv4 header; it leaves as it is (see getMaxDatagramLength).
  void sendRaw(Internal in, Packet& packet);
  void sendBroadcast(Internal in, Packet& packet, IPProtNum protocol, unsigned char tos);
  // The largest datagram one frame of the link carries.
  std::size_t getMaxDatagramLength(Internal in) { return do_getMaxDatagramLength(in); }

  void do_pop(Internal in, Session& lower, const ReceivedData& data);

  UDPHandler& getUDPHandler() { return mUDPHandler; }
  std::uint64_t getValidationFailureCount() const { return mValidationFailures; }
  // Received datagrams dropped because the upper layer (or reassembly) threw on them.
  std::uint64_t getUpperLayerFailureCount() const { return mUpperLayerFailures; }
  // The lines those drops log, shared by every IPv4 layer.
  static LogLimiter& GetUpperLayerFailureLog();
  // Datagrams in reassembly over all sessions.
  std::size_t getReassemblyCount() const { return mReassemblyCount; }

  // Called by a session whose reassembly table changed size.
  void onReassemblyChange(Internal in, IPv4Session& session, std::ptrdiff_t change);

 protected:
  virtual void do_sendRaw(Internal in, Packet& packet) = 0;
  virtual void do_resolve(Internal in, const IPv4Address& address, bool useCache, ResolveCallback callback) = 0;
  virtual void do_openSession(Internal in, const IPv4SessionConfig& config, const OpenCallback& callback) = 0;
  virtual IPv4Session* do_openSessionAtOnce(Internal, const IPv4SessionConfig&) { return nullptr; }
  virtual IPv4Session& do_openBroadcastSession(Internal in, IPProtNum protocol, unsigned char tos) = 0;
  virtual IPv4Session& do_openMulticastSession(Internal in, IPProtNum protocol, const IPv4Address& group,
                                               unsigned char tos) = 0;
  virtual std::size_t do_getMaxDatagramLength(Internal in) = 0;

  IPv4Session& openSessionImpl(Internal in, Session& lowerSession, const IPv4SessionConfig& config,
                               const char* operation, const char* missingText);

 private:
  // Null when making room closed the delivering lower session (the datagram is then dropped).
  IPv4Session* makePassiveSession(Internal in, Session& lower, const IPv4Decoder& decoder, Protocol& upper,
                                  const IPv4SessionKey& key);
  void evictIdleSessions(Internal in);

  std::map<IPv4SessionKey, std::shared_ptr<IPv4Session>> mSessions;
  Protocol* mTCP = nullptr;
  Protocol* mUDP = nullptr;
  std::map<IPProtNum, Protocol*> mRegistry;
  IPv4Address mAddress;
  IPv4Address mGateway;
  IPv4Address mNetmask;
  std::uint64_t mValidationFailures = 0;
  std::uint64_t mUpperLayerFailures = 0;
  bool mPromiscuous = false;
  UDPHandler mUDPHandler;
  std::uint64_t mActivity = 0;
  std::size_t mPassiveCount = 0;
  std::size_t mReassemblyCount = 0;
};

void OpenIPv4Session(Internal in, IPv4Protocol& ipv4, const IPv4SessionConfig& config,
                     const IPv4Protocol::OpenCallback& callback);
void OpenIPv4Session(Internal in, IPv4Protocol& ipv4, IPProtNum protocol, const IPv4Address& remote,
                     unsigned char tos, const IPv4Protocol::OpenCallback& callback);
// From another thread: waits for the stack thread; throws Scheduler::Stopped or the failure.
IPv4Session& OpenIPv4Session(External, IPv4Protocol& ipv4, const IPv4SessionConfig& config);
IPv4Session& OpenIPv4SessionWithMAC(Internal in, IPv4Protocol& ipv4, const IPv4SessionConfig& config,
                                    const MACAddress& mac);
IPv4Session& OpenIPv4SessionWithMAC(Internal in, IPv4Protocol& ipv4, IPProtNum protocol, const IPv4Address& remote,
                                    unsigned char tos, const MACAddress& mac);

// The MAC address of an IPv4 multicast group (RFC 1112): 01:00:5e and the low 23 bits.
MACAddress MulticastMAC(const IPv4Address& group);
bool IsMulticast(const IPv4Address& address);

}  // namespace Stack
}  // namespace Calverin
