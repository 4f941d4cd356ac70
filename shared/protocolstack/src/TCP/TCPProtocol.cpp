/*
 * Demultiplexes received TCP segments to connections and listeners, opens outgoing connections and
 * keeps the port and session tables. A segment enters through the pop function set in a
 * constructor and is checked for length and checksum. It is then looked up by its session key. On
 * a miss, a listener opens a session, answers with a SYN cookie or resets; with no listener the
 * segment is reset or dropped. Active opens run through the scheduler, obtain a lower IPv4 or IPv6
 * session and register the new session in the same table. Each session gets a close function that
 * removes it from the table once its close completes.
 */
#include "TCP/TCPSessionImpl.h"

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/IPv4Session.h>
#include <Calverin/Stack/IPv6Protocol.h>
#include <Calverin/Stack/IPv6Session.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/ReceivedBytes.h>
#include <Calverin/Stack/TCPDecoder.h>
#include <Calverin/Stack/TCPExceptions.h>
#include <Calverin/Stack/TCPProtocol.h>
#include <Calverin/Stack/TCPSegmentFactory.h>
#include <Calverin/Stack/TCPServerSocket.h>
#include <Calverin/Time/Nanoseconds.h>

#include <algorithm>
#include <numeric>
#include <random>

namespace Calverin {
namespace Stack {

const std::array<std::uint16_t, TCPProtocol::PortNumberCount> TCPProtocol::sPortNumbers =
    TCPProtocol::GeneratePortNumbers();
// Static, so every protocol instance shares it: each NextEphemeralPort call takes the next entry
// of the shuffled table.
std::atomic<std::uint16_t> TCPProtocol::sPortNumberIndex{0};

// Ephemeral ports: 1024 to 65535 (the range of RFC 6056 §3.2), shuffled once per process and
// taken in turn, so that a port is hard to guess yet recurs only after all the others.
std::array<std::uint16_t, TCPProtocol::PortNumberCount> TCPProtocol::GeneratePortNumbers() {
  std::array<std::uint16_t, PortNumberCount> ports;
  std::iota(ports.begin(), ports.end(), std::uint16_t(1024));
  const auto nanos = SystemNanosNow();
  // The seed is reduced modulo 2147483647, the modulus of minstd_rand0.
  std::minstd_rand0 generator(static_cast<std::minstd_rand0::result_type>(nanos % 2147483647));
  std::shuffle(ports.begin(), ports.end(), generator);
  return ports;
}

std::uint16_t TCPProtocol::NextEphemeralPort() {
  // fetch_add gives concurrent callers distinct indices, and the modulo maps the counter onto the
  // table.
  const std::uint16_t index = sPortNumberIndex.fetch_add(1);
  return sPortNumbers[index % PortNumberCount];
}

TCPProtocol::TCPProtocol(Internal, IPv4Protocol& lower)
    : Protocol(lower.mStack, PopFunction()), mLLP(&lower) {
  // The flag tells receive which lower session type the segment arrived on, and so which of popV4
  // and popV6 may cast it.
  setPopFunction([this](Internal in, Session& session, const ReceivedData& data) { receive(in, session, data, false); });
}

TCPProtocol::TCPProtocol(Internal, IPv6Protocol& lower)
    : Protocol(lower.mStack, PopFunction()), mLLP(&lower) {
  setPopFunction([this](Internal in, Session& session, const ReceivedData& data) { receive(in, session, data, true); });
}

TCPProtocol::~TCPProtocol() {
  // mFinalized is set only by do_finalize, which aborts every session in the table.
  if (!mFinalized) FV_LOG(WARNING) << "TCPProtocol was not finalized!";
}

void TCPProtocol::do_finalize(Internal in) {
  // The loop walks a copy, so the table can change while sessions abort. Each session has its data
  // source detached before its abort.
  for (const auto& session : mSessionMap.getSessionsCopy()) {
    session->setDataSource(in, nullptr);
    session->abort(in);
  }
  mFinalized = true;
}

std::uint64_t TCPProtocol::getErrorCount(TCPError error) const {
  const auto it = mErrors.find(error);
  // find is used rather than operator[], so asking for an error that was never recorded inserts
  // nothing and reads 0.
  return it == mErrors.end() ? 0 : it->second;
}

bool TCPProtocol::hasTokens(TCPSession&, std::chrono::system_clock::time_point) const {
  // The session and time passed in are ignored; the stack's send budget is asked with the current
  // steady-clock time.
  return mStack.hasTokens(std::chrono::steady_clock::now());
}

// ---------------------------------------------------------------------------------------
// Receiving

void TCPProtocol::receive(Internal in, Session& lower, const ReceivedData& data, bool overIPv6) {
  const ReceivedBytes& bytes = GetReceivedBytes(data);
  // A data offset below 5 would make header bytes payload: short as well.
  if (bytes.length < 20 || (bytes.data[12] >> 4) < 5 || bytes.length < std::size_t(bytes.data[12] >> 4) * 4) {
    ++mErrors[TCPError::ShortSegment];
    return;
  }
  const TCPDecoder decoder(data);
  if (overIPv6) {
    popV6(in, static_cast<IPv6Session&>(lower), decoder);
  } else {
    popV4(in, static_cast<IPv4Session&>(lower), decoder);
  }
}

void TCPProtocol::popV4(Internal in, IPv4Session& lower, const TCPDecoder& decoder) {
  // Over a valid segment, its checksum field included, the folded sum is 0xFFFF. The pseudo-header
  // takes the remote address as source, because the segment came from it.
  const IPAddress local = lower.getLocalAddress();
  const IPAddress remote = lower.getRemoteAddress();
  // The checksum covers a pseudo-header with both addresses (RFC 9293 §3.1; RFC 8200 §8.1 over IPv6).
  if (TCPChecksumFold(remote, local, decoder.data(), decoder.size()) != 0xFFFF) {
    // The count is compared before its increment, so only the first LoggedChecksumFailures
    // rejections are logged, while every rejection is counted.
    if (mErrors[TCPError::BadChecksum]++ < LoggedChecksumFailures) FV_LOG(WARNING) << " Reject packet with invalid checksum";
    return;
  }
  sessionPopImpl(in, lower, decoder, local, remote);
}

void TCPProtocol::popV6(Internal in, IPv6Session& lower, const TCPDecoder& decoder) {
  const IPAddress local = lower.getSource().toIPAddress();
  const IPAddress remote = lower.getDestination().toIPAddress();
  if (TCPChecksumFold(remote, local, decoder.data(), decoder.size()) != 0xFFFF) {
    if (mErrors[TCPError::BadChecksum]++ < LoggedChecksumFailures)
      FV_LOG(WARNING) << "Invalid TCP checksum detected. Reject packet.";
    return;
  }
  sessionPopImpl(in, lower, decoder, local, remote);
}

void TCPProtocol::sessionPopImpl(Internal in, Session& lower, const TCPDecoder& decoder, const IPAddress& local,
                                 const IPAddress& remote) {
  // The key is built from our side: the segment's source port is the remote port. This is the form
  // passiveConfig and the active opens register under, so both find the same entry.
  TCPSessionKey key;
  key.mRemotePort = decoder.getSourcePort();
  key.mLocalPort = decoder.getDestinationPort();
  key.mLocalAddress = local;
  key.mRemoteAddress = remote;
  const std::shared_ptr<TCPSession> session = mSessionMap.find(key);
  if (!session) {
    sessionPopImpl_slowpath(in, lower, decoder, local, remote);
    return;
  }
  // A reset or closed session still in the table is removed, and the segment is dropped with it;
  // the segment does not go on to a listener.
  if (session->isReset() || session->getStatus() == Session::Status::Closed) {
    FV_LOG(WARNING) << "Found closed " << session->getRole() << " session in the session table. reset="
                    << (session->isReset() ? 1 : 0) << " session_status=" << session->getStatus()
                    << " connection_state=" << session->getConnectionState();
    mSessionMap.removeSession(key);
    return;
  }
  // A SYN allowed to reuse a TIME_WAIT connection ends the old one and is handled as if no
  // connection existed, so a listener can open a new one.
  if (reopenFromTimeWait(in, *session, decoder)) {
    sessionPopImpl_slowpath(in, lower, decoder, local, remote);
    return;
  }
  // In every other case the existing connection processes the segment itself.
  session->pop(in, decoder);
}

bool TCPProtocol::reopenFromTimeWait(Internal in, TCPSession& session, const TCPDecoder& decoder) {
  // Reuse needs all of these: a pure SYN, the old connection in TIME_WAIT, a listener entry on the
  // port, and a sequence number past the old connection's next expected one.
  if (!OpensConnection(decoder) || session.getConnectionState() != TCPConnectionState::TIME_WAIT) return false;
  if (!mServerSockets.count(decoder.getDestinationPort())) return false;
  auto& impl = static_cast<TCP::TCPSessionImpl&>(session);
  // A new SYN may end TIME_WAIT early where a listener holds the port and its sequence number
  // lies beyond the old connection's (RFC 1122 §4.2.2.13).
  if (!After(SeqNum(decoder.getSequenceNumber()), impl.mControlBlock.mRxNextSeq)) return false;
  impl.endForReuse(in);
  return true;
}

// True only when SYN is the sole flag set among SYN, ACK, RST and FIN. A SYN with ECE and CWR
// qualifies; a SYN-ACK or a SYN with FIN does not.
bool TCPProtocol::OpensConnection(const TCPDecoder& decoder) {
  // ECE and CWR ask for ECN (RFC 3168 §6.1.1), PSH and URG concern data: none of them keeps a
  // SYN from opening.
  return (decoder.getFlags() & (TCPFlagSYN | TCPFlagACK | TCPFlagRST | TCPFlagFIN)) == TCPFlagSYN;
}

void TCPProtocol::sessionPopImpl_slowpath(Internal in, Session& lower, const TCPDecoder& decoder,
                                          const IPAddress& local, const IPAddress& remote) {
  const auto it = mServerSockets.find(decoder.getDestinationPort());
  // A port entry holding a null pointer counts as no listener.
  if (it != mServerSockets.end() && it->second) {
    listen(in, lower, *it->second, decoder, local, remote);
    return;
  }
  // No listener and no connection is the CLOSED state (RFC 9293 §3.10.7.1): a reset is dropped,
  // anything else answered with one.
  if (decoder.isRst()) {
    FV_LOG(TRACE) << "Received RST in CLOSED state. Ignore.";
    return;
  }
  sendResetForStray(in, lower, decoder, local, remote);
}

// A segment without connection at a listening port: LISTEN of RFC 9293 §3.10.7.2 in its order.
// A reset is dropped; an acknowledgment is reset unless it answers one of our SYN cookies; a
// SYN opens; anything else (a FIN, a SYN with FIN, no flags) is dropped. We take no part in
// ECN: the SYN-ACK to an ECN-setup SYN has ECE and CWR clear (RFC 3168 §6.1.1).
void TCPProtocol::listen(Internal in, Session& lower, TCPServerSocket& listener, const TCPDecoder& decoder,
                         const IPAddress& local, const IPAddress& remote) {
  if (decoder.isRst()) return;
  if (decoder.isAck()) {
    // A bare ACK may complete a SYN cookie handshake. An ACK the cookie check rejects, and any
    // SYN-ACK, is answered with a reset.
    if (!decoder.isSyn() && openFromCookie(in, lower, listener, decoder, local, remote)) return;
    sendResetForStray(in, lower, decoder, local, remote);
    return;
  }
  // Only segments without ACK get this far; of those, only a SYN without FIN goes on.
  if (!decoder.isSyn() || decoder.isFin()) return;
  // Half-open connections are bounded for each listener and over all of them; a SYN beyond
  // either bound gets a SYN cookie instead of a connection.
  if (mSessionMap.getHalfOpenCount(decoder.getDestinationPort()) >= TCPServerSocket::MaxHalfOpenSessions ||
      mSessionMap.getStateCount(TCPConnectionState::SYN_RECEIVED) >= MaxHalfOpenSessions) {
    sendSynCookie(in, lower, listener, decoder, local, remote);
    return;
  }
  passiveOpen(in, lower, listener, decoder, local, remote);
}

TCPSessionConfig TCPProtocol::passiveConfig(const TCPServerSocket& listener, const TCPDecoder& decoder,
                                            const IPAddress& local, const IPAddress& remote) {
  TCPSessionConfig config;
  config.mRole = TCPRole::Server;
  config.mRemoteAddress = remote;
  config.mRemotePort = decoder.getSourcePort();
  config.mLocalAddress = local;
  // The listener's options are copied, and only the local port is taken from the segment, so the
  // session key matches the one sessionPopImpl builds for later segments.
  config.mTCPOptions = listener.getOptions();
  config.mTCPOptions.mLocalPort = decoder.getDestinationPort();
  return config;
}

void TCPProtocol::passiveOpen(Internal in, Session& lower, TCPServerSocket& listener, const TCPDecoder& decoder,
                              const IPAddress& local, const IPAddress& remote) {
  const TCPSessionConfig config = passiveConfig(listener, decoder, local, remote);
  const std::shared_ptr<TCPSession> session = createSessionFromLLS(in, lower, config);
  // The session is registered before the listener hears of it and before the SYN is processed, so
  // any segment that follows finds it in the table.
  mSessionMap.addSession(config.getSessionKey(), session);
  listener.onSessionCreated(in, session, decoder);
  session->open(in);
  // The new session processes the very SYN that created it.
  session->pop(in, decoder);
}

namespace {
// The MSS option's value in a SYN, 65535 (no limit of the peer's) without one.
std::uint16_t SynMssValue(const TCPDecoder& syn) {
  std::size_t length = 0;
  const std::uint8_t* mss = syn.findOption(2, length);
  // The value is read as big-endian 16 bits. An MSS option whose value is not exactly two bytes
  // counts as absent.
  return mss && length == 2 ? std::uint16_t(mss[0] << 8 | mss[1]) : std::uint16_t(65535);
}

TCPOptionData MssOption(std::uint16_t mss) {
  TCPOptionData option;
  // Kind 2, length 4, then the value big-endian: four bytes, one whole 32-bit word, as the segment
  // factory's assertions require.
  option.append(2);
  option.append(4);
  option.append(static_cast<std::uint8_t>(mss >> 8));
  option.append(static_cast<std::uint8_t>(mss));
  return option;
}
}  // namespace

// RFC 4987 §3.6: the SYN-ACK's sequence number is the cookie and nothing is kept. Its only
// option is the MSS: the cookie has no room for the peer's window scale or SACK permission,
// so the connection goes without both (RFC 7323 §1.3, RFC 2018 §2: either needs both SYNs).
void TCPProtocol::sendSynCookie(Internal in, Session& lower, TCPServerSocket& listener, const TCPDecoder& decoder,
                                const IPAddress& local, const IPAddress& remote) {
  const TCPSessionConfig config = passiveConfig(listener, decoder, local, remote);
  // The cookie is made from the session key, the peer's ISN, its MSS and the segment's time; no
  // session or table entry is created here.
  const std::uint32_t cookie =
      mSynCookies.make(config.getSessionKey(), decoder.getSequenceNumber(), SynMssValue(decoder), decoder.getTime());
  FV_LOG(TRACE) << "TCPListener: half-open connections at their bound, answering with a SYN cookie. "
                   "destination_port="
                << decoder.getDestinationPort();
  // Our MSS, as a connection on this lower session would announce it.
  const std::uint16_t configured = config.mTCPOptions.mMaximumSegmentSize;
  const auto room = static_cast<std::uint32_t>(std::max(0, lower.getMDL(in) - 20));
  // Example: an MDL of 1480 leaves 1460. With no configured MSS (0) the MSS is 1460; with 536
  // configured it is 536. An MDL below 20 gives 0.
  const auto mss = static_cast<std::uint16_t>(std::min<std::uint32_t>(room, configured == 0 ? 65535u : configured));
  TCPSegmentFactory factory(decoder.getDestinationPort(), decoder.getSourcePort(), local, remote);
  Packet packet;
  packet.prepend(0);
  // The SYN-ACK carries the cookie as our sequence number and acknowledges the peer's ISN plus one
  // for its SYN.
  factory.push(packet, cookie, decoder.getSequenceNumber() + 1, config.mTCPOptions.mInitialWindowSize,
               TCPFlagSYN | TCPFlagACK, MssOption(mss), 0);
  lower.push(in, packet);
}

bool TCPProtocol::openFromCookie(Internal in, Session& lower, TCPServerSocket& listener, const TCPDecoder& ack,
                                 const IPAddress& local, const IPAddress& remote) {
  const TCPSessionConfig config = passiveConfig(listener, ack, local, remote);
  // The ACK's sequence number is the peer's ISN plus one, and its acknowledgment number is the
  // cookie plus one. Unsigned arithmetic wraps, so a sequence number of 0 gives an ISN of
  // 0xFFFFFFFF.
  const std::uint32_t peerIsn = ack.getSequenceNumber() - 1;
  const std::uint32_t cookie = ack.getAcknowledgmentNumber() - 1;
  const boost::optional<std::uint16_t> mss = mSynCookies.check(config.getSessionKey(), peerIsn, cookie, ack.getTime());
  // When the check fails, nothing is created, and listen answers the ACK with a reset.
  if (!mss) return false;
  // The peer's SYN, as far as the cookie tells it.
  TCPSegmentFactory factory(ack.getSourcePort(), ack.getDestinationPort(), remote, local);
  Packet syn;
  syn.prepend(0);
  factory.push(syn, peerIsn, 0, ack.getWindow(), TCPFlagSYN, MssOption(*mss), 0);
  const TCPDecoder rebuilt(syn.data(), syn.size(), ack.getTime());
  FV_LOG(TRACE) << "TCPListener: an ACK answers a SYN cookie, making its connection. destination_port="
                << ack.getDestinationPort();
  const std::shared_ptr<TCPSession> session = createSessionFromLLS(in, lower, config);
  // As in passiveOpen, the session is registered before the listener and the session see the
  // rebuilt SYN.
  mSessionMap.addSession(config.getSessionKey(), session);
  listener.onSessionCreated(in, session, rebuilt);
  // The session starts from the rebuilt SYN, the cookie and the ACK that completed the handshake.
  static_cast<TCP::TCPSessionImpl&>(*session).openFromCookie(in, rebuilt, cookie, ack);
  return true;
}

void TCPProtocol::sendResetForStray(Internal in, Session& lower, const TCPDecoder& decoder, const IPAddress& local,
                                    const IPAddress& remote) {
  TCPSegmentFactory factory(decoder.getDestinationPort(), decoder.getSourcePort(), local, remote);
  Packet packet;
  packet.prepend(0);
  // RFC 9293 §3.10.7.1: <SEQ=SEG.ACK><CTL=RST> where the segment has ACK, otherwise
  // <SEQ=0><ACK=SEG.SEQ+SEG.LEN><CTL=RST,ACK>, SYN and FIN counting in SEG.LEN.
  if (decoder.isAck()) {
    FV_LOG(TRACE) << "TCPListener: sending TCP RESET in response to ACK segment which was received during CLOSED "
                     "state. destination_port="
                  << decoder.getDestinationPort();
    factory.push(packet, decoder.getAcknowledgmentNumber(), 0, 0, TCPFlagRST, TCPOptionData(), 0);
  } else {
    FV_LOG(TRACE) << "TCPListener: sending TCP RESET in response to NON-ACK segment which was received during "
                     "CLOSED state. destination_port="
                  << decoder.getDestinationPort();
    // Example: a SYN with sequence number 1000 and no data gets a reset acknowledging 1001.
    const std::uint32_t length = static_cast<std::uint32_t>(decoder.getPayloadLength()) + (decoder.isSyn() ? 1 : 0) +
                                 (decoder.isFin() ? 1 : 0);
    factory.push(packet, 0, decoder.getSequenceNumber() + length, 0, TCPFlagRST | TCPFlagACK, TCPOptionData(), 0);
  }
  lower.push(in, packet);
}

std::shared_ptr<TCPSession> TCPProtocol::createSessionFromLLS(Internal in, Session& lowerSession,
                                                              const TCPSessionConfig& config) {
  // Not make_shared: the timers of a connection that ended hold weak references for a while,
  // which would keep the whole session's memory rather than just its count block.
  std::shared_ptr<TCP::TCPSessionImpl> session(new TCP::TCPSessionImpl(in, *this, lowerSession, config));
  const TCPSessionKey key = config.getSessionKey();
  // The close function looks the session up by key when it is called rather than holding it; if
  // the key is gone, done runs at once.
  session->setCloseFunction([this, key](Internal i, Function<void(Internal)> done) {
    const std::shared_ptr<TCPSession> found = mSessionMap.find(key);
    if (!found) {
      done(i);
      return;
    }
    closeSession(i, *found, done);
  });
  return session;
}

// ---------------------------------------------------------------------------------------
// Active open

void TCPProtocol::createSession(Internal, const IPAddress& remote, std::uint16_t remotePort,
                                const TCPOptions& options, CreateCallback done) {
  // The open runs later on the scheduler. The arguments are copied into the task, so the caller's
  // may go out of scope before it runs.
  mStack.getScheduler().dispatchImpl([this, remote, remotePort, options, done](Internal in) {
    createSessionImpl(in, remote, remotePort, options, done);
  });
}

void TCPProtocol::createSessionImpl(Internal in, IPAddress remote, std::uint16_t remotePort, TCPOptions options,
                                    const CreateCallback& done) {
  // A local port of 0 asks for an ephemeral one.
  if (options.mLocalPort == 0) options.mLocalPort = NextEphemeralPort();
  // Any exception thrown synchronously below reaches done as an exceptional future. This includes
  // std::bad_cast, when the lower protocol's IP version differs from the remote address's.
  try {
    TCPSessionConfig config;
    config.mRole = TCPRole::Client;
    config.mRemoteAddress = remote;
    config.mRemotePort = remotePort;
    config.mTCPOptions = options;
    if (remote.isIPv4()) {
      createSession_v4(in, config, done);
    } else {
      createSession_v6(in, config, done);
    }
  } catch (...) {
    done(in, MakeExceptionalFuture<TCPSession&>(std::current_exception()));
  }
}

void TCPProtocol::createSession_v4(Internal in, const TCPSessionConfig& given, const CreateCallback& done) {
  IPv4Protocol& ipv4 = dynamic_cast<IPv4Protocol&>(*mLLP);
  TCPSessionConfig config = given;
  config.mLocalAddress = ipv4.getAddress(in);
  const char* operation = "TCPProtocol::createSession_v4";
  // Checked early, so the call fails before any lower session is opened. finishActiveOpen checks
  // again because the open may complete later.
  if (mSessionMap.contains(config.getSessionKey())) {
    FV_LOG(WARNING) << operation << ": local port already in use: " << config.mTCPOptions.mLocalPort;
    done(in, MakeExceptionalFuture<TCPSession&>(std::make_exception_ptr(TCPAlreadyConnected())));
    return;
  }
  const IPv4SessionConfig lower = IPv4SessionConfig::Make(IPProtNum::TCP, config.mLocalAddress.toIPv4Address(),
                                                          config.mRemoteAddress.toIPv4Address(),
                                                          config.mTCPOptions.mTypeOfService);
  // A peer whose address is resolved already (every flow after the first) opens at once.
  try {
    // When openSessionAtOnce yields no session, the open goes through OpenIPv4Session and finishes
    // in its callback.
    if (IPv4Session* session = ipv4.openSessionAtOnce(in, lower)) return finishActiveOpen(in, *session, config, operation, done);
  } catch (...) {
    return done(in, MakeExceptionalFuture<TCPSession&>(std::current_exception()));
  }
  OpenIPv4Session(in, ipv4, lower, [this, config, done, operation](Internal i, std::future<IPv4Session&> opened) {
    try {
      // opened.get() rethrows the failure of a lower open, which then reaches done like any other
      // error.
      finishActiveOpen(i, opened.get(), config, operation, done);
    } catch (...) {
      done(i, MakeExceptionalFuture<TCPSession&>(std::current_exception()));
    }
  });
}

void TCPProtocol::createSession_v6(Internal in, const TCPSessionConfig& given, const CreateCallback& done) {
  IPv6Protocol& ipv6 = dynamic_cast<IPv6Protocol&>(*mLLP);
  TCPSessionConfig config = given;
  // The local address is the one ipv6 selects for this remote address, so the session key is
  // complete before the duplicate check.
  config.mLocalAddress = ipv6.selectSourceIP(in, config.mRemoteAddress.toIPv6Address()).toIPAddress();
  const char* operation = "TCPProtocol::createSession_v6";
  if (mSessionMap.contains(config.getSessionKey())) {
    FV_LOG(WARNING) << operation << ": local port already in use: " << config.mTCPOptions.mLocalPort;
    done(in, MakeExceptionalFuture<TCPSession&>(std::make_exception_ptr(TCPAlreadyConnected())));
    return;
  }
  ipv6.openSession(in, IPv6NextHeader::TCP, config.mLocalAddress.toIPv6Address(),
                   config.mRemoteAddress.toIPv6Address(), config.mTCPOptions.mTypeOfService,
                   [this, config, done, operation](Internal i, std::future<IPv6Session&> opened) {
                     try {
                       IPv6Session& session = opened.get();
                       // The flow label is set on the lower session before the connection is
                       // registered.
                       session.setFlowLabel(i, config.mTCPOptions.mFlowLabel);
                       finishActiveOpen(i, session, config, operation, done);
                     } catch (...) {
                       done(i, MakeExceptionalFuture<TCPSession&>(std::current_exception()));
                     }
                   });
}

void TCPProtocol::finishActiveOpen(Internal in, Session& lower, const TCPSessionConfig& config,
                                   const char* operation, const CreateCallback& done) {
  // The key may have been taken since the early check, because the lower open can complete
  // asynchronously.
  if (mSessionMap.contains(config.getSessionKey())) {
    FV_LOG(WARNING) << operation << ": local port already in use: " << config.mTCPOptions.mLocalPort;
    done(in, MakeExceptionalFuture<TCPSession&>(std::make_exception_ptr(TCPAlreadyConnected())));
    return;
  }
  auto session = std::make_shared<TCP::TCPSessionImpl>(in, *this, lower, config);
  addSession(in, config.getSessionKey(), session);
  // done receives a reference to the session now owned by the table.
  done(in, MakeReadyReferenceFuture<TCPSession>(*session));
}

void TCPProtocol::addSession(Internal, const TCPSessionKey& key, const std::shared_ptr<TCPSession>& session) {
  TCPSession* raw = session.get();
  // The raw pointer refers to the very session that holds the closure.
  session->setCloseFunction(
      [this, raw](Internal i, Function<void(Internal)> done) { closeSession(i, *raw, done); });
  mSessionMap.addSession(key, session);
}

// ---------------------------------------------------------------------------------------
// Listeners and closing

void TCPProtocol::bind(Internal, TCPServerSocket& socket) {
  const std::uint16_t port = socket.getOptions().mLocalPort;
  // A second listener on a port throws. The table keeps a pointer to the socket, not ownership.
  if (mServerSockets.count(port)) CALVERIN_STACK_THROW(TCPPortNumberAlreadyUsed, port);
  mServerSockets[port] = &socket;
}

void TCPProtocol::unbind(Internal, TCPServerSocket& socket) {
  const std::uint16_t port = socket.getOptions().mLocalPort;
  const auto it = mServerSockets.find(port);
  // An unknown port or a null entry is ignored; only the socket actually bound to the port can
  // unbind it.
  if (it == mServerSockets.end() || !it->second) return;
  if (it->second != &socket) {
    FV_LOG(WARNING) << "TCPProtocol::unbind: another listener is currently bound to this port. port=" << port;
    return;
  }
  mServerSockets.erase(it);
}

void TCPProtocol::closeSession(Internal in, TCPSession& session, const Function<void(Internal)>& done) {
  TCPSession* raw = &session;
  session.do_close(in, [this, raw, done](Internal i) {
    // The key is read from the session itself when its close completes.
    const TCPSessionKey key = raw->getSessionKey();
    // A session that died otherwise has left the table already.
    if (mSessionMap.find(key).get() == raw) mSessionMap.removeSession(key);
    done(i);
  });
}

void TCPProtocol::removeDeadSession(Internal, TCPSession& session) {
  const TCPSessionKey key = session.getSessionKey();
  // The identity check keeps a newer session registered under the same key.
  if (mSessionMap.find(key).get() == &session) mSessionMap.removeSession(key);
}

}  // namespace Stack
}  // namespace Calverin
