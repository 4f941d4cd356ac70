/*
 * Implements the IPv4 layer between a link-layer session and the registered upper protocols.
 * do_pop validates each received datagram and filters it by destination. It hands whole UDP
 * datagrams to mUDPHandler. Otherwise it finds or creates the session keyed by remote, local,
 * protocol and TOS, and passes that session either the payload or the fragment. mSessions owns the
 * sessions through shared_ptr. Sessions created for inbound traffic are marked passive, counted
 * and evicted when they reach a limit, and reassemblies in progress are counted across all
 * sessions and trimmed.
 */
#include <Calverin/Stack/IPv4Protocol.h>

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Demangle.h>
#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/IdleEviction.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/ReceivedBytes.h>
#include <Calverin/Stack/Scheduler.h>

#include <cstring>
#include <stdexcept>

namespace Calverin {
namespace Stack {

// Out-of-class definitions of the constexpr static members, which an odr-use needs before C++17.
constexpr std::uint64_t IPv4Protocol::LoggedValidationFailures;
constexpr std::size_t IPv4Protocol::MaxPassiveSessions;
constexpr std::size_t IPv4Protocol::MaxReassemblies;

namespace {
// The limited broadcast address.
const IPv4Address kBroadcast(255, 255, 255, 255);

// Counts and logs (rate-limited) what the upper layer threw on a received datagram.
void CountUpperLayerFailure(std::uint64_t& failures, const char* what) {
  // The count rises even when the log line is suppressed.
  ++failures;
  // Short-circuit order means the limiter's allowance is only used when ERROR logging is enabled.
  if (Logging::Detail::IsAllowed(Logging::ERROR) && IPv4Protocol::GetUpperLayerFailureLog().allow())
    FV_LOG(ERROR) << GetTypeName<IPv4Session>() << "::pop throws an exception: " << what
                  << ". Dropping the datagram (" << failures << " so far).";
}
}  // namespace

// A function-local static, shared by every IPv4Protocol instance.
LogLimiter& IPv4Protocol::GetUpperLayerFailureLog() {
  static LogLimiter limiter;
  return limiter;
}

// 224.0.0.0/4, the class D groups (RFC 1112 §4).
bool IsMulticast(const IPv4Address& address) { return address.bytes()[0] >= 224 && address.bytes()[0] <= 239; }

// RFC 1112 §6.4: 01-00-5E followed by the group's low 23 bits, so 32 groups share each address.
MACAddress MulticastMAC(const IPv4Address& group) {
  const auto& b = group.bytes();
  return MACAddress({0x01, 0x00, 0x5e, static_cast<std::uint8_t>(b[1] & 0x7f), b[2], b[3]});
}

IPv4Protocol::IPv4Protocol(Internal, Protocol& lowerLayer) : Protocol(lowerLayer.mStack, PopFunction()) {
  // Every datagram from the lower layer enters through do_pop.
  setPopFunction([this](Internal in, Session& lower, const ReceivedData& data) { do_pop(in, lower, data); });
}

IPv4Protocol::~IPv4Protocol() {
  // The destructor body runs before members are destroyed, so sessions are released while the rest
  // of the protocol still exists.
  mSessions.clear();
}

void IPv4Protocol::registerProtocol(Internal, IPProtNum number, Protocol& upper) {
  // operator[] inserts an empty entry for a new number, and a second registration of the same
  // number throws.
  Protocol*& entry = mRegistry[number];
  if (entry) throw std::runtime_error("Protocol already registered");
  // TCP and UDP are cached so that findHLP can skip the map lookup for them.
  if (number == IPProtNum::TCP) mTCP = &upper;
  if (number == IPProtNum::UDP) mUDP = &upper;
  entry = &upper;
}

Protocol* IPv4Protocol::findSlowPathHLP(IPProtNum number) const {
  const auto it = mRegistry.find(number);
  // Returns null for an unregistered number.
  return it == mRegistry.end() ? nullptr : it->second;
}

Protocol* IPv4Protocol::findHLP(IPProtNum number) const {
  if (number == IPProtNum::TCP) return mTCP;
  if (number == IPProtNum::UDP) return mUDP;
  return findSlowPathHLP(number);
}

void IPv4Protocol::reconfigure(Internal, const IPv4Address& address, const IPv4Address& gateway,
                               const IPv4Address& netmask) {
  mAddress = address;
  mGateway = gateway;
  mNetmask = netmask;
  // Only the address is reported to the listener; the gateway and netmask are just stored.
  if (ProtocolStack::Listener* listener = mStack.mListener) listener->onIPv4Address(address);
}

void IPv4Protocol::openSession(Internal in, const IPv4SessionConfig& config, const OpenCallback& callback) {
  do_openSession(in, config, callback);
}

void IPv4Protocol::openSession(Internal in, IPProtNum protocol, const IPv4Address& remote, unsigned char tos,
                               const OpenCallback& callback) {
  // The current interface address becomes the source.
  do_openSession(in, IPv4SessionConfig::Make(protocol, mAddress, remote, tos), callback);
}

IPv4Session& IPv4Protocol::openBroadcastSession(Internal in, IPProtNum protocol, unsigned char tos) {
  return do_openBroadcastSession(in, protocol, tos);
}

IPv4Session& IPv4Protocol::openMulticastSession(Internal in, IPProtNum protocol, const IPv4Address& group,
                                                unsigned char tos) {
  return do_openMulticastSession(in, protocol, group, tos);
}

IPv4Session& IPv4Protocol::openSessionImpl(Internal in, Session& lowerSession, const IPv4SessionConfig& config,
                                           const char* operation, const char* missingText) {
  // If the protocol is not registered, this throws before any session is created.
  Protocol* upper = findHLP(config.mHeader.getProtocol());
  if (!upper) {
    FV_LOG(CRITICAL) << "IPv4Protocol::" << operation << " " << static_cast<const void*>(upper);
    throw std::runtime_error(missingText);
  }
  IPv4SessionKey key;
  key.remote = config.mHeader.getDestination();
  key.local = config.mHeader.getSource();
  key.protocol = config.mHeader.getProtocol();
  key.typeOfService = config.mHeader.typeOfService;
  const auto it = mSessions.find(key);
  // An existing session with the same key is reused, and lowerSession is then ignored.
  if (it != mSessions.end()) {
    IPv4Session& existing = *it->second;
    if (existing.mPassive) {  // a local user holds it now: no longer evictable
      existing.mPassive = false;
      --mPassiveCount;
    }
    return existing;
  }
  // The reference is taken before the shared_ptr moves into the map.
  auto session = std::make_shared<IPv4Session>(in, *this, *upper, lowerSession, config);
  IPv4Session& made = *session;
  mSessions.emplace(key, std::move(session));
  return made;
}

IPv4Session& IPv4Protocol::openSessionUsingLLS(Internal in, Session& lowerSession, const IPv4SessionConfig& config) {
  return openSessionImpl(in, lowerSession, config, "openSessionUsingLLS", "Protocol was not registered.");
}

IPv4Session& IPv4Protocol::openSessionWithMAC(Internal in, const IPv4SessionConfig& config, const MACAddress& mac) {
  EthernetProtocol* ethernet = FindEthernetBelow(*this);
  if (!ethernet) throw std::runtime_error("IPv4Protocol::openSessionWithMAC: no Ethernet layer below");
  // The lower session is opened straight to the given MAC address, without resolution.
  Session& lower = ethernet->openSession(in, *this, mac);
  return openSessionImpl(in, lower, config, "openSessionWithMAC", "Protocol was not registerd.");
}

IPv4Session* IPv4Protocol::findSession(Internal, const IPv4SessionKey& key) const {
  const auto it = mSessions.find(key);
  // The raw pointer stays owned by mSessions.
  return it == mSessions.end() ? nullptr : it->second.get();
}

void IPv4Protocol::removeSession(Internal, const IPv4SessionKey& key) {
  const auto it = mSessions.find(key);
  if (it == mSessions.end()) return;
  // Moving the shared_ptr out keeps the session alive past the erase. Its reassemblies are then
  // subtracted from the total, clamped at zero.
  std::shared_ptr<IPv4Session> session = std::move(it->second);
  mSessions.erase(it);
  if (session->mPassive) --mPassiveCount;
  mReassemblyCount -= std::min(mReassemblyCount, session->getFragmentHandler().getReassemblyTable().size());
  // The caller may still be running inside the session: let it go on a later turn.
  try {
    const Scheduler& scheduler = mStack.getScheduler();
    // The captured shared_ptr keeps the session alive until the no-op runs. If the scheduler is
    // stopped or dispatch throws, the last reference drops when this function returns.
    if (!scheduler.stopped()) scheduler.dispatchImpl([session](Internal) {});
  } catch (...) {
  }
}

// This is the mirror of openSessionImpl, because the received source is the remote end, so replies
// and received datagrams share one key.
IPv4SessionKey IPv4Protocol::getSessionKey(Session&, const IPv4Decoder& decoder) {
  IPv4SessionKey key;
  key.remote = decoder.getSource();
  key.local = decoder.getDestination();
  key.protocol = decoder.getProtocol();
  key.typeOfService = decoder.getTypeOfService();
  return key;
}

void IPv4Protocol::resolve(Internal in, const IPv4Address& address, bool useCache, ResolveCallback callback) {
  do_resolve(in, address, useCache, std::move(callback));
}

void IPv4Protocol::sendRaw(Internal in, Packet& packet) { do_sendRaw(in, packet); }

void IPv4Protocol::sendBroadcast(Internal in, Packet& packet, IPProtNum protocol, unsigned char tos) {
  openBroadcastSession(in, protocol, tos).push_and_close(in, packet);
}

IPv4Session* IPv4Protocol::makePassiveSession(Internal in, Session& lower, const IPv4Decoder& decoder,
                                              Protocol& upper, const IPv4SessionKey& key) {
  if (mPassiveCount >= MaxPassiveSessions) {
    evictIdleSessions(in);
    // After an eviction attempt, the datagram is dropped unless the lower session is still in
    // Initial status.
    if (lower.getStatus() != Session::Status::Initial) return nullptr;
  }
  IPv4SessionConfig config;
  // Bytes 0–11 cover version/IHL, TOS, total length, identification, flags/offset, TTL, protocol
  // and checksum.
  std::memcpy(static_cast<void*>(&config.mHeader), decoder.data(), 12);  // the fields before the addresses
  // Only DF survives. A fragment carrying MF and offset 185 becomes a session header with MF and
  // offset cleared.
  config.mHeader.setFlagsAndFragmentOffset(decoder.getDontFragmentFlag() ? IPv4Header::DontFragmentFlag : 0);
  config.mHeader.timeToLive = 0;  // answers leave with the default, not the sender's
  config.mHeader.setSource(decoder.getDestination());
  config.mHeader.setDestination(decoder.getSource());
  auto session = std::make_shared<IPv4Session>(in, *this, upper, lower, config);
  session->mPassive = true;
  ++mPassiveCount;
  IPv4Session* made = session.get();
  mSessions.emplace(key, std::move(session));
  return made;
}

void IPv4Protocol::evictIdleSessions(Internal in) {
  // A session that a layer above uses (a connection waiting for its handshake) goes when that
  // layer closes it. Evicting it would end the connection, and while the connection closes,
  // every later eviction would pick the session again and queue one more close behind it.
  const auto idle = CollectIdleSessions(mSessions, MaxPassiveSessions / 8,
                                        [](const IPv4Session& s) { return s.mPassive && !s.hasHLS(); });
  // A session is closed rather than erased here, so it goes through its own close path.
  for (const auto& session : idle) session->close(in);
}

void IPv4Protocol::onReassemblyChange(Internal, IPv4Session& current, std::ptrdiff_t change) {
  // change may be negative, and the count clamps at zero: a count of 3 with change −5 gives 0.
  mReassemblyCount = static_cast<std::size_t>(std::max<std::ptrdiff_t>(
      0, static_cast<std::ptrdiff_t>(mReassemblyCount) + change));
  // Reassemblies in progress are bounded across sessions: past MaxReassemblies the longest idle
  // sessions' ones go, never the current session's. There is no reassembly timer (RFC 791 §3.2,
  // RFC 1122 §3.3.2) to age them otherwise.
  if (mReassemblyCount <= MaxReassemblies) return;
  const auto idle = CollectIdleSessions(mSessions, mSessions.size(), [&current](const IPv4Session& s) {
    return &s != &current && s.getFragmentHandler().getReassemblyTable().size() != 0;
  });
  for (const auto& session : idle) {
    if (mReassemblyCount <= MaxReassemblies) break;
    // The size is read before discardReassembly, because afterwards it would no longer reflect
    // what is being dropped.
    mReassemblyCount -= std::min(mReassemblyCount, session->getFragmentHandler().getReassemblyTable().size());
    session->getFragmentHandler().discardReassembly();
  }
}

void IPv4Protocol::do_pop(Internal in, Session& lower, const ReceivedData& data) {
  const IPv4Decoder decoder(data);
  // Version, lengths and header checksum: a datagram failing any is dropped unanswered (RFC 1122
  // §3.2.1.1-3.2.1.2).
  const IPv4ValidationResult result = decoder.validate();
  if (result != IPv4ValidationResult::Ok) {
    // The post-increment means only the first LoggedValidationFailures failures are logged, while
    // counting goes on.
    if (mValidationFailures++ < LoggedValidationFailures) FV_LOG(WARNING) << "IPv4 validation failed: " << result;
    // The lower session may go if nothing else uses it.
    lower.close_if_unused(in);
    return;
  }
  const IPProtNum protocol = decoder.getProtocol();
  Protocol* upper = findHLP(protocol);
  // No ICMP protocol unreachable (code 2) is sent for a protocol not registered, though RFC 1122
  // §3.2.2.1 asks for one.
  if (!upper) return;
  // RFC 1122 §3.2.1.3: a host takes datagrams to its own address, the limited broadcast and
  // multicast groups (any group, joined or not). A subnet-directed broadcast is not taken, and
  // a broadcast or multicast source address is not checked for.
  if (!mPromiscuous) {
    // In promiscuous mode every destination is accepted.
    const IPv4Address destination = decoder.getDestination();
    if (!(destination == mAddress || destination == kBroadcast || IsMulticast(destination))) {
      lower.close_if_unused(in);
      return;
    }
  }
  // Whole UDP datagrams for a socket skip the session table; fragments need their session's
  // reassembly first.
  if (protocol == IPProtNum::UDP && !decoder.isFragment() && mUDPHandler.pop(in, decoder)) return;

  const IPv4SessionKey key = getSessionKey(lower, decoder);
  const auto it = mSessions.find(key);
  // The local shared_ptr keeps the session alive if the upper layer closes it during pop.
  std::shared_ptr<IPv4Session> session;
  if (it != mSessions.end()) {
    session = it->second;
  } else {
    // A null result means the passive-session limit held and the datagram is dropped.
    if (!makePassiveSession(in, lower, decoder, *upper, key)) return;
    // at() finds the entry that makePassiveSession just inserted.
    session = mSessions.at(key);
  }
  // A strictly increasing counter stamps each session, so a smaller value means longer idle.
  session->mLastActivity = ++mActivity;
  try {
    if (decoder.isFragment()) {
      session->handleFragment(in, decoder);
    } else {
      session->getUpperProtocol().mPopFunction(in, *session, GetPayload(decoder));
    }
  } catch (const std::exception& e) {
    // The datagram is dropped and nothing is rethrown, so one upper-layer failure does not stop
    // the receive path.
    CountUpperLayerFailure(mUpperLayerFailures, e.what());
    session->close_if_unused(in);
  } catch (...) {
    CountUpperLayerFailure(mUpperLayerFailures, "unknown exception");
    session->close_if_unused(in);
  }
}

void OpenIPv4Session(Internal in, IPv4Protocol& ipv4, const IPv4SessionConfig& config,
                     const IPv4Protocol::OpenCallback& callback) {
  ipv4.openSession(in, config, callback);
}

void OpenIPv4Session(Internal in, IPv4Protocol& ipv4, IPProtNum protocol, const IPv4Address& remote,
                     unsigned char tos, const IPv4Protocol::OpenCallback& callback) {
  ipv4.openSession(in, protocol, remote, tos, callback);
}

// Blocks the external caller until the stack opens the session. config is captured by value
// because the lambda runs later on the stack's scheduler.
IPv4Session& OpenIPv4Session(External, IPv4Protocol& ipv4, const IPv4SessionConfig& config) {
  return AwaitOnStack<IPv4Session&>(ipv4.mStack.getScheduler(),
                                    [&ipv4, config](Internal in, IPv4Protocol::OpenCallback done) {
                                      ipv4.openSession(in, config, done);
                                    });
}

IPv4Session& OpenIPv4SessionWithMAC(Internal in, IPv4Protocol& ipv4, const IPv4SessionConfig& config,
                                    const MACAddress& mac) {
  return ipv4.openSessionWithMAC(in, config, mac);
}

IPv4Session& OpenIPv4SessionWithMAC(Internal in, IPv4Protocol& ipv4, IPProtNum protocol, const IPv4Address& remote,
                                    unsigned char tos, const MACAddress& mac) {
  // The interface's current address becomes the source.
  return ipv4.openSessionWithMAC(in, IPv4SessionConfig::Make(protocol, ipv4.getAddress(in), remote, tos), mac);
}

}  // namespace Stack
}  // namespace Calverin
