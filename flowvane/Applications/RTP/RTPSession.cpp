/*
 * Runs one RTP session over a UDP socket on the stack's thread. Received datagrams go to pop_rtp,
 * which checks size and version and records a capture entry. It then either counts the packet in
 * mInboundResults or passes it to pop_protected, which checks the tag and decrypts first. Sending
 * begins with startOutbound, which dispatches startOutboundImpl; sendNext then sends one packet
 * and schedules itself every mGap. Each packet comes from sendNextImpl, which draws from the
 * payload blocks in order and applies loss emulation and outbound protection. Callbacks hold a
 * weak pointer, so they do nothing once the session is gone.
 */
#include "Applications/RTP/RTPSession.h"

#include "Applications/RTP/RTCPSession.h"
#include "Applications/RTP/RTPDecoder.h"
#include "Applications/RTP/RTPSecurity.h"

#include <Calverin/CheckedDuration.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/UDPSocket.h>
#include <Calverin/Time/Nanoseconds.h>

#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace Calverin {
namespace Stack {

namespace {

// The largest capture capacity setInboundPayloadBufferSize accepts.
constexpr long kMaxCapture = 1000000;

// The number of tag octets at the end of an inbound packet under this mode.
std::size_t TagLength(RTPAuthenticationMode mode) {
  switch (mode) {
    case RTPAuthenticationMode::MMH_2: return 2;
    case RTPAuthenticationMode::MMH_4: return 4;
    default: return 0;
  }
}

// Either mode being on sends packets through the security path.
bool IsProtected(const RTPSecurityKeys& keys) {
  return keys.mEncryptionMode != RTPEncryptionMode::None || keys.mAuthenticationMode != RTPAuthenticationMode::None;
}

void LogInvalidSize(std::size_t header, std::size_t padding, std::size_t size) {
  FV_LOG(WARNING) << "RTPDecoder validation error: Invalid size. getHeaderLength=" << header
                  << " getPayloadLength=" << static_cast<std::uint64_t>(size - header - padding) << " size=" << size;
  FV_LOG(WARNING) << "RTP: validation failed!";
}

}  // namespace

RTPSession::RTPSession(ProtocolStack& stack) : mStack(stack), mSocket(std::make_unique<UDPSocket>(External(), stack)) {}

RTPSession::~RTPSession() = default;

void RTPSession::setOutboundLossPercentage(double percent) {
  // Values at or below epsilon, NaN included, leave the divisor as it was. Otherwise every
  // divisor-th packet is dropped: 10 % gives 10, 30 % gives 3 (every third packet), and tiny
  // percentages are capped at the int32 maximum.
  if (!(percent > std::numeric_limits<double>::epsilon())) return;
  const double divisor = 100.0 / percent;
  mLossDivisor = divisor >= double(std::numeric_limits<std::int32_t>::max())
                     ? std::numeric_limits<std::int32_t>::max()
                     : static_cast<std::int32_t>(divisor);
}

void RTPSession::setOutboundSecret(const std::string& octets) {
  // Only the secret's length is logged.
  FV_LOG(INFO) << "RTPSession: outbound secret set. size=" << octets.size();
  mOutboundKeys.setSecret(reinterpret_cast<const std::uint8_t*>(octets.data()), unsigned(octets.size()));
}
void RTPSession::setOutboundPad(const std::string& octets) {
  mOutboundKeys.setPad(reinterpret_cast<const std::uint8_t*>(octets.data()), unsigned(octets.size()));
}
void RTPSession::setInboundSecret(const std::string& octets) {
  FV_LOG(INFO) << "RTPSession: inbound secret set. size=" << octets.size();
  mInboundKeys.setSecret(reinterpret_cast<const std::uint8_t*>(octets.data()), unsigned(octets.size()));
}
void RTPSession::setInboundPad(const std::string& octets) {
  mInboundKeys.setPad(reinterpret_cast<const std::uint8_t*>(octets.data()), unsigned(octets.size()));
}

void RTPSession::setInboundPayloadBufferSize(long size) {
  // A negative size turns into a large unsigned value, so it is refused too.
  if (static_cast<unsigned long>(size) > static_cast<unsigned long>(kMaxCapture)) throw InvalidPayloadBufferSize(size);
  const auto capacity = static_cast<std::size_t>(size);
  // An unchanged capacity keeps the records as they are; any other capacity rebuilds the buffer.
  if (capacity == mCapture.capacity()) return;
  // Shrinking keeps the oldest records.
  boost::circular_buffer<Communication::RTP::PacketInfo> kept(capacity);
  // Moves records from the oldest on until the new capacity is full: 5 records into capacity 3
  // keep the first 3.
  for (std::size_t i = 0; i < std::min(capacity, mCapture.size()); ++i) kept.push_back(std::move(mCapture[i]));
  mCapture.swap(kept);
}

std::vector<Communication::RTP::PacketInfo> RTPSession::getLastPackets(Internal, std::uint32_t count) const {
  // Returns the newest count records, oldest first; a count above the size returns them all.
  const std::size_t skip = mCapture.size() > count ? mCapture.size() - count : 0;
  return std::vector<Communication::RTP::PacketInfo>(mCapture.begin() + static_cast<std::ptrdiff_t>(skip),
                                                     mCapture.end());
}

void RTPSession::startInbound(Internal in, int localPort) {
  // Binding twice is refused with a warning, and the bound socket keeps its port.
  if (mSocket->is_bound()) {
    FV_LOG(WARNING) << "RTPSession::startInbound: socket is already connected so no need to bind.";
    return;
  }
  std::weak_ptr<RTPSession> weak = weak_from_this();
  // The callback holds a weak pointer, so a datagram arriving after the session is destroyed is
  // dropped.
  mSocket->bind(in, static_cast<std::uint16_t>(localPort),
                [weak](Internal i, const UDPDecoder& datagram, IPv4Address source, IPv4Address destination) {
                  if (auto self = weak.lock()) self->pop_rtp(i, datagram, source, destination);
                });
}

void RTPSession::startOutbound(External, IPv4Address remote, int remotePort, int localPort) {
  // The port checks come before the started check, so an invalid port throws even when sending has
  // already started.
  if (remotePort == 0) throw std::runtime_error("Invalid remote port: " + std::to_string(remotePort));
  if (localPort == 0) throw std::runtime_error("Invalid local port: " + std::to_string(localPort));
  if (isOutboundStarted()) {
    FV_LOG(WARNING) << "RTPSession::startOutbound: already started.";
    return;
  }
  if (remote == IPv4Address()) throw std::runtime_error("Invalid remote ip: " + remote.toString());
  mRemoteIP = remote;
  // Stored atomically, because sendNextImpl reads it on the stack thread.
  mRemotePort.store(static_cast<std::uint16_t>(remotePort));
  // A failed resolution leaves the session counted as started, until stop.
  mSocket->resolve(External(), remote);
  std::weak_ptr<RTPSession> weak = weak_from_this();
  // The rest, binding and the first send, runs on the stack thread.
  mStack.getScheduler().dispatchImpl([weak, localPort](Internal in) {
    if (auto self = weak.lock()) self->startOutboundImpl(in, localPort);
  });
}

void RTPSession::startOutboundImpl(Internal in, int localPort) {
  // Binds to localPort only when not yet bound, so a port from an earlier startInbound is kept.
  if (!mSocket->is_bound()) startInbound(in, localPort);
  // The schedule starts now. Each later time is this time plus whole gaps, so processing delay
  // does not shift the cadence.
  mNextSendTime = Scheduler::TimePoint::clock::now();
  sendNext(in);
}

void RTPSession::sendNext(Internal in) {
  if (!isOutboundStarted()) return;
  // Only a protection failure ends the schedule; running out of blocks keeps it ticking with
  // nothing to send.
  if (!sendNextImpl(in)) return;
  // A gap of centuries would pass the clock's end: the next packet then never comes.
  const auto later = CheckedSum(std::chrono::nanoseconds(mNextSendTime.time_since_epoch()).count(), mGap.count());
  if (!later) return;
  mNextSendTime += mGap;
  std::weak_ptr<RTPSession> weak = weak_from_this();
  mStack.getScheduler().scheduleImpl(
      [weak](Internal i) {
        if (auto self = weak.lock()) self->sendNext(i);
      },
      mNextSendTime);
}

bool RTPSession::sendNextImpl(Internal in) {
  Packet packet;
  bool made = false;
  // Skips blocks whose consume returns false until one makes a packet or none is left; exhausted
  // blocks stay behind mCurrentBlock.
  while (mCurrentBlock < mBlocks.size() && !(made = mBlocks[mCurrentBlock].consume(packet, mOutboundResults)))
    ++mCurrentBlock;
  if (!made) return true;
  ++mOutboundResults.mPackets;
  // mPackets counts the dropped packet too, so with a divisor of 4, packets 4, 8, 12 and so on are
  // withheld. Each withheld packet has already used up a sequence number, so the receiver sees a
  // gap.
  if (mLossDivisor != 0 && mOutboundResults.mPackets % mLossDivisor == 0) {
    ++mOutboundResults.mDroppedPackets;
    return true;
  }
  // A failed protection step makes sendNext stop scheduling.
  if (IsProtected(mOutboundKeys) && !encrypt_and_authenticate(packet)) {
    FV_LOG(WARNING) << "RTPSession::sendNextImpl: encrypt_and_authenticate failed. Stopping transmission.";
    return false;
  }
  mSocket->send(in, packet, mRemoteIP, mRemotePort.load());
  return true;
}

bool RTPSession::encrypt_and_authenticate(Packet& packet) {
  // An empty IV key means the keys were never derived, so no packet can be protected and sending
  // stops.
  if (mOutboundKeys.mIVKey.empty()) {
    FV_LOG(WARNING) << "RTPSession::encrypt_and_authenticate: can't apply encryption or authentication because the "
                       "initialization vector is not configured.";
    return false;
  }
  // The header is 12 octets plus 4 per CSRC, whose count is in the low four bits of octet 0; both
  // the IV and the clear region cover this span.
  const std::size_t header = 12 + 4 * (packet.data()[0] & 0x0F);
  std::vector<std::uint8_t> iv = RTPInitializationVector(
      packet.data(), static_cast<std::uint16_t>(header), mOutboundKeys.mIVKey.data(), 16,
      mOutboundKeys.mEncryptionKey.data(), 16, static_cast<std::uint16_t>(mOutboundResults.mCipherIndex));
  // Only the octets after the header are encrypted, in place; the header stays readable so the
  // receiver can build the same IV.
  if (mOutboundKeys.mEncryptionMode == RTPEncryptionMode::AES)
    RTPEncryptOutboundMessage(iv.data(), packet.data() + header, static_cast<std::uint16_t>(packet.size() - header),
                              mOutboundKeys.mEncryptionKey);
  // The tag is computed over the encrypted packet and appended, growing it by 2 or 4 octets.
  if (mOutboundKeys.mAuthenticationMode != RTPAuthenticationMode::None)
    RTPAuthenticateOutboundMessage(packet, mOutboundKeys.mAuthenticationMode, iv.data(), 16, mOutboundKeys,
                                   mForceWrongMac);
  return true;
}

void RTPSession::pop_rtp(Internal, const UDPDecoder& datagram, IPv4Address, IPv4Address) {
  const std::uint8_t* data = datagram.getPayloadData();
  const std::size_t size = datagram.getPayloadLength();
  const bool secured = IsProtected(mInboundKeys);
  // A datagram shorter than the fixed header is logged and dropped.
  if (size < 12) return LogInvalidSize(12, 0, size);
  const RTPDecoder packet(data, size, NanosSinceEpoch(datagram.getReceiveTime()));
  // A protected packet's last octet belongs to its tag or its cipher text: its padding is
  // checked once it is clear.
  const std::size_t padding = secured ? 0 : packet.getPaddingCount();
  // Drops a packet whose header, with its CSRCs, and its padding do not fit in the datagram.
  if (packet.getHeaderLength() + padding > size) return LogInvalidSize(packet.getHeaderLength(), padding, size);
  if (packet.getVersion() != 2) {
    FV_LOG(WARNING) << "RTPDecoder validation error: Invalid version. version=" << packet.getVersion()
                    << " size=" << size;
    FV_LOG(WARNING) << "RTP: validation failed!";
    return;
  }
  // Captured before any tag check or decryption, so protected packets are recorded as they were
  // received.
  capture_packet(data, size);
  // Clear packets are counted directly.
  if (!secured) return mInboundResults.update(packet);
  pop_protected(data, size, packet.getReceiveTimeNs());
}

void RTPSession::pop_protected(const std::uint8_t* data, std::size_t size, std::int64_t receiveNs) {
  const RTPDecoder packet(data, size, receiveNs);
  const std::size_t header = packet.getHeaderLength();
  const std::size_t tag = TagLength(mInboundKeys.mAuthenticationMode);
  // A packet too short for its header and tag is dropped before any key is used.
  if (size < header + tag) {
    FV_LOG(WARNING) << "RTP: protected packet too short for its header and tag. size=" << size;
    return;
  }
  if (mInboundKeys.mIVKey.empty()) {
    FV_LOG(WARNING) << "RTPSession::pop_rtp: can't check or decrypt the packet because the initialization vector is "
                       "not configured.";
    return;
  }
  // The rollover is the source's count of timestamp wraps, plus one when this packet wraps again,
  // which Count then records. An unknown SSRC uses 0.
  std::uint16_t index = 0;
  const auto found = mInboundResults.mSources.find(packet.getSSRC());
  if (found != mInboundResults.mSources.end())
    index = static_cast<std::uint16_t>(found->second.mTimestampWraps +
                                       (TimestampWrapped(found->second.mLastTimestamp, packet.getTimestamp()) ? 1 : 0));
  const std::vector<std::uint8_t> iv =
      RTPInitializationVector(data, static_cast<std::uint16_t>(header), mInboundKeys.mIVKey.data(), 16,
                              mInboundKeys.mEncryptionKey.data(), 16, index);
  if (tag) {
    // Recomputed over the received octets: the MMH_4 second word reads the received first
    // word, which the comparison of both words checks as well.
    std::uint8_t computed[4];
    // The tag is recomputed over all octets before it, with the same function the sender's path
    // uses.
    const std::size_t written = RTPWriteTag(data, static_cast<std::uint16_t>(size - tag),
                                            mInboundKeys.mAuthenticationMode, iv.data(), 16, mInboundKeys, false,
                                            computed);
    // A key set that cannot tag gives written = 0, which fails the check as well.
    if (written != tag || std::memcmp(computed, data + size - tag, tag) != 0) {
      FV_LOG(WARNING) << "RTP: authentication for incoming RTP message failed.";
      return;
    }
  }
  // The tag is left out of the clear copy, which lives in mClear and is reused between packets.
  mClear.assign(data, data + size - tag);
  // Runs only after the tag has passed; the header stays as received.
  if (mInboundKeys.mEncryptionMode == RTPEncryptionMode::AES)
    RTPDecryptInboundMessage(const_cast<std::uint8_t*>(iv.data()), mClear.data() + header,
                             static_cast<std::uint16_t>(mClear.size() - header), mInboundKeys.mEncryptionKey);
  const RTPDecoder clear(mClear.data(), mClear.size(), receiveNs);
  // The padding is checked only now, on the decrypted last octet.
  if (header + clear.getPaddingCount() > clear.size())
    return LogInvalidSize(header, clear.getPaddingCount(), clear.size());
  // Counted from the clear copy, so the octet counts exclude both tag and padding.
  mInboundResults.update(clear);
}

void RTPSession::capture_packet(const std::uint8_t* data, std::size_t size) {
  // A capacity of 0 turns capture off.
  if (mCapture.capacity() == 0) return;
  const RTPDecoder packet(data, size, 0);
  Communication::RTP::PacketInfo info;
  info.version = int(packet.getVersion());
  info.paddingFlag = packet.getPadding() ? 1 : 0;
  info.paddingLength = int(packet.getPaddingCount());
  info.csrcCount = int(packet.getCSRCCount());
  info.markerFlag = packet.getMarker() ? 1 : 0;
  info.payloadType = int(packet.getPayloadType());
  info.sequenceNumber = packet.getSequenceNumber();
  info.rtpTimestamp = packet.getTimestamp();
  info.ssrc = packet.getSSRC();
  // The arrival time is the wall clock at capture, not the datagram's receive time.
  timeval now{};
  ::gettimeofday(&now, nullptr);
  info.arrivalSeconds = now.tv_sec;
  info.arrivalMicroseconds = now.tv_usec;
  const std::size_t header = packet.getHeaderLength();
  // The padding count of a protected packet may be any octet: never read past the packet.
  const std::size_t end = size - std::min(size - header, packet.getPaddingCount());
  // The padding is capped at the payload: a size of 20, a header of 12 and a padding count of 200
  // give min(8, 200) = 8 and an empty payload.
  info.payload.assign(reinterpret_cast<const char*>(data + header), end - header);
  mCapture.push_back(std::move(info));
}

void RTPSession::stop(Internal in) {
  // Closes the socket, clears the remote port, and stops the linked RTCP session too while it is
  // still alive.
  mSocket->close(in);
  mRemotePort.store(0);
  if (auto rtcp = mRTCPSession.lock()) rtcp->stop(in);
}

void RTPSession::stop(External) {
  // For callers off the stack thread: throws Scheduler::Stopped when the scheduler no longer runs;
  // otherwise it runs stop there and waits until it has finished.
  const Scheduler& scheduler = mStack.getScheduler();
  if (scheduler.stopped()) CALVERIN_STACK_THROW0(Scheduler::Stopped);
  scheduler.do_dispatch([this](Internal in) { stop(in); }).get();
}

}  // namespace Stack
}  // namespace Calverin
