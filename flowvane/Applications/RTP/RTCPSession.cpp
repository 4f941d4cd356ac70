/*
 * Runs the RTCP side of one RTP session on the stack's scheduler. Once outbound is started, it
 * builds a compound report, protects it, sends it to the remote end and schedules the next report.
 * The report holds a sender report, a source description and optionally an extended report, and
 * the interval is randomised and derived from session size and average report size. Inbound, a
 * socket callback verifies and strips authentication, decrypts, validates the compound packet and
 * passes each contained packet to a handler chosen by type; handlers record per-SSRC data in
 * mResults. Callbacks and scheduled tasks hold weak pointers only, so they do nothing once the
 * session is gone.
 */
#include "Applications/RTP/RTCPSession.h"

#include "Applications/RTP/RTCPDecoder.h"
#include "Applications/RTP/RTCPSecurity.h"
#include "Applications/RTP/RTCPSenderReport.h"
#include "Applications/RTP/RTPSession.h"

#include <Calverin/CheckedDuration.h>
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/Random.h>
#include <Calverin/Stack/UDPSocket.h>

#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace Calverin {
namespace Stack {

namespace {

// The authentication tag takes the last 12 octets of a protected packet, and the index takes the
// first 4.
constexpr std::size_t kTagLength = 12;
constexpr std::size_t kIndexLength = 4;

timeval WallClock() {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  return now;
}

// Formats the session's address so that log lines from different sessions can be told apart.
std::string Address(const RTCPSession* session) {
  std::ostringstream text;
  text << static_cast<const void*>(session);
  return text.str();
}

void LogSDESEnd(int line, std::size_t chunk, std::size_t chunks) {
  FV_LOG(WARNING) << "Applications/RTP/RTCPSession:" << line
                  << ": Reached end of packet storage while parsing RTSP SDES packet. chunk_index=" << chunk
                  << " num_chunks=" << chunks;
}

}  // namespace

void MakeRTCPSourceDescriptionPacket(Packet& packet, const std::vector<SourceDescription>& chunks) {
  std::vector<std::uint8_t> body;
  for (const SourceDescription& chunk : chunks) {
    // mSSRC is already in network order, so its 4 octets are copied as they are.
    body.insert(body.end(), chunk.mSSRC.data(), chunk.mSSRC.data() + 4);
    for (std::size_t item = 0; item < 8; ++item) {
      const std::string& text = chunk.mTexts[item];
      if (!chunk.mSend[item] || text.empty()) continue;
      // The length octet describes at most 255 octets of text.
      const std::size_t length = std::min<std::size_t>(text.size(), 255);
      // Item types are the array index plus one, so mTexts[0] is sent as type 1.
      body.push_back(static_cast<std::uint8_t>(item + 1));
      body.push_back(static_cast<std::uint8_t>(length));
      body.insert(body.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
    }
    // One to four zero octets end the items, up to the next 32-bit boundary.
    do body.push_back(0);
    while (body.size() % 4 != 0);
  }
  packet.push_front(body.data(), body.size());
  std::uint8_t* header = packet.prepend(4);
  header[0] = static_cast<std::uint8_t>(0x80 | (chunks.size() & 0x1F));
  header[1] = 202;
  // The length is the total octets over 4, minus one. A 12-octet body gives (12 + 4) / 4 - 1 = 3.
  Write16(header + 2, static_cast<std::uint16_t>((body.size() + 4) / 4 - 1));
}

// weak_from_this in later methods requires this object to be owned by a shared_ptr; otherwise
// every callback finds an empty pointer and does nothing.
RTCPSession::RTCPSession(ProtocolStack& stack)
    : mStack(stack),
      mSocket(std::make_unique<UDPSocket>(External(), stack)),
      mTexts{{"flowvane@localhost", "Flowvane", "flowvane@localhost", "00/01.02.03", "Earth", "Flowvane",
              "Flowvane RTCP session", ""}} {}

RTCPSession::~RTCPSession() = default;

void RTCPSession::watchRTPSession(const std::shared_ptr<RTPSession>& rtp) {
  mRTPSession = rtp;
  // The RTP session receives only a weak pointer, so neither session keeps the other alive.
  rtp->setRTCPSession(weak_from_this());
}

void RTCPSession::setSSRC(std::uint32_t ssrc) { mSSRC = ssrc; }

void RTCPSession::setSessionBandwidth(int bandwidth) {
  if (bandwidth <= 0) CALVERIN_COMMUNICATION_THROW(Communication::InvalidConfig, bandwidth);
  mSessionBandwidth = bandwidth;
}

void RTCPSession::setControlTrafficFrag(double fraction) {
  // The negated comparison also rejects NaN, and isfinite rejects infinity.
  if (!(fraction > 0) || !std::isfinite(fraction)) CALVERIN_COMMUNICATION_THROW(Communication::InvalidConfig, fraction);
  mControlFraction = fraction;
}

void RTCPSession::setInterpacketGap(std::chrono::microseconds gap) {
  // Below a millisecond the whole-millisecond interval would be 0: reports without pause.
  if (gap.count() < 1000) CALVERIN_COMMUNICATION_THROW(Communication::InvalidConfig, static_cast<long>(gap.count()));
  // The value is cut to whole milliseconds: 2500 µs becomes 2000. After every sent report,
  // updateTransmissionInterval replaces this value.
  mInterval = gap.count() / 1000 * 1000;
}

void RTCPSession::setInboundSecret(const std::string& octets) {
  mInboundKeys.setSecret(reinterpret_cast<const unsigned char*>(octets.data()), unsigned(octets.size()));
}
void RTCPSession::setInboundPad(const std::string& octets) {
  mInboundKeys.setPad(reinterpret_cast<const unsigned char*>(octets.data()), unsigned(octets.size()));
}
void RTCPSession::setOutboundSecret(const std::string& octets) {
  mOutboundKeys.setSecret(reinterpret_cast<const unsigned char*>(octets.data()), unsigned(octets.size()));
}
void RTCPSession::setOutboundPad(const std::string& octets) {
  mOutboundKeys.setPad(reinterpret_cast<const unsigned char*>(octets.data()), unsigned(octets.size()));
}

void RTCPSession::startInbound(Internal in, int localPort) {
  if (mRTPSession.expired()) throw std::runtime_error("RTCPSession requires a RTP session to be set.");
  // A second bind is skipped, which lets startOutboundImpl call this method again safely.
  if (mSocket->is_bound()) {
    FV_LOG(WARNING) << "RTCP socket is already bound.";
    return;
  }
  std::weak_ptr<RTCPSession> weak = weak_from_this();
  mSocket->bind(in, static_cast<std::uint16_t>(localPort),
                [weak](Internal i, const UDPDecoder& datagram, IPv4Address source, IPv4Address destination) {
                  // Incoming datagrams are ignored once the session has been destroyed.
                  if (auto self = weak.lock()) self->pop_rtcp(i, datagram, source, destination);
                });
}

void RTCPSession::startOutbound(External, IPv4Address remote, int remotePort, int localPort) {
  if (mRTPSession.expired()) throw std::runtime_error("RTCPSession requires a RTP session to be set.");
  if (remotePort == 0) throw std::runtime_error("Invalid remote port: " + std::to_string(remotePort));
  if (localPort == 0) throw std::runtime_error("Invalid local port: " + std::to_string(localPort));
  {
    std::lock_guard<std::mutex> lock(mRemoteMutex);
    // A nonzero port means outbound was already started, or a port was learnt from a first inbound
    // packet by pop_rtcp; both cases return here.
    if (mRemotePort != 0) {
      FV_LOG(WARNING) << "RTCPSession::startOutbound: already started. Not starting again.";
      return;
    }
    if (remote == IPv4Address()) throw std::runtime_error("Invalid remote ip: " + remote.toString());
    mRemotePort = static_cast<std::uint16_t>(remotePort);
    mRemoteIP = remote;
  }
  std::weak_ptr<RTCPSession> weak = weak_from_this();
  // The socket bind and the first schedule must run on the stack thread, so they are dispatched
  // there.
  mStack.getScheduler().dispatchImpl([weak, localPort](Internal in) {
    if (auto self = weak.lock()) self->startOutboundImpl(in, localPort);
  });
}

void RTCPSession::startOutboundImpl(Internal in, int localPort) {
  if (!mSocket->is_bound()) startInbound(in, localPort);
  // A deadline already set means a report chain is running; starting again would create a second
  // chain.
  if (mNextReportTime != Scheduler::TimePoint()) return;
  mNextReportTime = next_report_after(Scheduler::TimePoint::clock::now());
  scheduleReport();
}

void RTCPSession::scheduleReport() {
  std::weak_ptr<RTCPSession> weak = weak_from_this();
  mStack.getScheduler().scheduleImpl(
      [weak](Internal i) {
        if (auto self = weak.lock()) self->generateMessage(i);
      },
      mNextReportTime);
}

void RTCPSession::generateMessage(Internal in) {
  const std::shared_ptr<RTPSession> rtp = mRTPSession.lock();
  // If the RTP session is gone or not yet sending, this returns without building a report and
  // without scheduling another.
  if (!rtp || !rtp->isOutboundStarted()) return;
  const RTPOutboundResults& sent = rtp->getOutboundResults(in);
  Packet packet;
  // Builders prepend, so these calls run in reverse: the sender report ends up first, then SDES,
  // then the optional XR.
  if (mExtendedReports) MakeExtendedReport_VoipMetrics(packet, mSSRC);
  SourceDescription local;
  local.mSSRC = NetEncoded<std::uint32_t>(mSSRC);
  local.mTexts = mTexts;
  local.mSend = mSend;
  MakeRTCPSourceDescriptionPacket(packet, {local});
  MakeRTCPSenderReportPacket(packet, 0, mSSRC, GetTimestamp_NTP(), static_cast<std::uint32_t>(sent.mTimestamp),
                             static_cast<std::uint32_t>(sent.mPackets), static_cast<std::uint32_t>(sent.mPayloadOctets),
                             rtp->getInboundResults(in).generateReceptionReports(in, this));
  // A protection failure is logged, and the report is dropped rather than sent unprotected.
  const bool sealed = [&] {
    try {
      encrypt_and_authenticate(packet);
      return true;
    } catch (const std::exception& e) {
      FV_LOG(WARNING) << "RTCPSession::generateMessage: report not sent: " << e.what();
      return false;
    }
  }();
  if (!mReportsDisabled && sealed) {
    const timeval now = WallClock();
    // This send time is what handle_rtcp_receiver_report_blocks measures round-trip samples
    // against.
    mLastReportSeconds = now.tv_sec;
    mLastReportMicroseconds = now.tv_usec;
    IPv4Address remote;
    std::uint16_t port = 0;
    {
      std::lock_guard<std::mutex> lock(mRemoteMutex);
      remote = mRemoteIP;
      port = mRemotePort;
    }
    const std::size_t size = packet.size();
    // The size is read before sending because updateTransmissionInterval averages the sent size.
    mSocket->send(in, packet, remote, port);
    ++mReportsSent;
    updateTransmissionInterval(in, size);
  }
  // The next deadline counts from the previous deadline rather than from now, so delays in running
  // this task do not add up. It advances even when sending was disabled or failed.
  mNextReportTime = next_report_after(mNextReportTime);
  scheduleReport();
}

void RTCPSession::updateTransmissionInterval(Internal in, std::size_t size) {
  const std::shared_ptr<RTPSession> rtp = mRTPSession.lock();
  const bool weSent = rtp && rtp->getOutboundResults(in).mPackets > 0;
  const double senders = double(rtp ? rtp->getNumberOfRemoteSources(in) : 0) + (weSent ? 1 : 0);
  const double members = double(mResults.size()) + 1;
  double bw = mSessionBandwidth * mControlFraction;
  // This runs after mReportsSent is incremented, so the first sent report still counts as initial
  // and uses an average of 128 with a minimum of 2.5 s.
  const bool initial = mReportsSent <= 1;
  double avg = initial ? 128.0 : mAverageSize;
  const double tmin = initial ? 2.5 : 5.0;
  double n = members;
  // When senders are under a quarter of the members, senders share a quarter of the control
  // bandwidth and receivers share the rest. Example: 9 members and 2 senders gives 2.25 > 2, so a
  // sender uses bw * 0.25 with n = 2.
  if (senders > 0 && members * 0.25 > senders) {
    if (weSent) {
      bw *= 0.25;
      n = senders;
    } else {
      bw *= 0.75;
      n = members - senders;
    }
  }
  // This is a moving average with weight 1/16. Starting at 128, a 200-octet report gives 128 + 72
  // * 0.0625 = 132.5.
  avg += (double(size) - avg) * 0.0625;
  mAverageSize = avg;
  // With the defaults, bw is 64000 * 0.05 = 3200, and one member gives 132.5 / 3200 ≈ 0.04 s. The
  // 2.5 s minimum applies, and the random factor then yields 1.25 to 3.75 s.
  const double t = std::max(tmin, n * avg / bw);
  const double u = GetRandomNumber(0.5, 1.5);
  // A tiny control fraction (any positive one is accepted) makes an interval of ages: it is
  // held at the longest the clock can wait, reports then come never.
  mInterval = std::min(SaturatingInteger(t * u * 1e6), kLongestInterval);
}

Scheduler::TimePoint RTCPSession::next_report_after(Scheduler::TimePoint t) const {
  // The deadline saturates rather than overflowing the clock when the interval is huge.
  return SaturatingDeadline(t, std::chrono::nanoseconds(std::chrono::microseconds(mInterval)));
}

void RTCPSession::encrypt_and_authenticate(Packet& packet) {
  const bool encrypt = mOutboundKeys.mEncryptionMode == RTCPEncryptionMode::AES;
  const bool authenticate = mOutboundKeys.mAuthenticationMode != RTCPAuthenticationMode::None;
  // A refused configuration leaves its keys empty: nothing leaves half protected.
  if ((encrypt && mOutboundKeys.mEncryptionKey.size() != 16) ||
      (authenticate && mOutboundKeys.mAuthenticationKey.empty()))
    throw std::runtime_error("the outbound keys are not configured");
  // Encryption comes first, so the index and the tag are added outside the ciphertext. The inbound
  // path removes them in the reverse order.
  if (encrypt) EncryptRTCP(packet, mOutboundKeys.mEncryptionMode, mOutboundKeys.mEncryptionKey.data());
  if (authenticate) {
    // The index increments on each authenticated report and wraps as an unsigned 32-bit value.
    Write32(packet.prepend(kIndexLength), mOutboundIndex++);
    AuthenticateRTCP(packet, mOutboundKeys.mAuthenticationMode, mOutboundKeys.mAuthenticationKey, mForceWrongMac);
  }
}

const Communication::RTCP::InboundResult* RTCPSession::findInboundResult(Internal, long ssrc) const {
  // The search is linear, over at most kMaxSources entries.
  for (const auto& result : mResults)
    if (result.ssrc == ssrc) return &result;
  return nullptr;
}

Communication::RTCP::InboundResult* RTCPSession::obtainInboundResult(Internal in, long ssrc) {
  // The const_cast removes a const that this method's own call added; mResults itself is not
  // const.
  if (const auto* found = findInboundResult(in, ssrc)) return const_cast<Communication::RTCP::InboundResult*>(found);
  // A full table returns null, and every caller then skips the packet or chunk.
  if (mResults.size() >= kMaxSources) return nullptr;
  // emplace_back may move the vector's storage, which invalidates any earlier pointer returned by
  // these two methods.
  mResults.emplace_back();
  mResults.back().ssrc = ssrc;
  return &mResults.back();
}

void RTCPSession::pop_rtcp(Internal in, const UDPDecoder& datagram, IPv4Address source, IPv4Address) {
  FV_LOG(INFO) << Address(this) << " pop_rtcp. udpdec.size=" << datagram.size();
  {
    std::lock_guard<std::mutex> lock(mRemoteMutex);
    // With no remote set yet, the first sender becomes the remote, and the reports go to its
    // source port.
    if (mRemoteIP == IPv4Address()) {
      FV_LOG(INFO) << "Received first RTCP packet from remote_ip=" << source << ":" << datagram.getSourcePort();
      mRemoteIP = source;
      mRemotePort = datagram.getSourcePort();
    } else if (source != mRemoteIP) {
      // A packet from another source is only logged; it is still processed below.
      FV_LOG(WARNING) << "Received RTCP packet from unexpected source. remote_ip=" << source
                      << " mRemoteIP=" << mRemoteIP;
    }
  }
  const std::uint8_t* data = datagram.getPayloadData();
  std::size_t size = datagram.getPayloadLength();
  if (mInboundKeys.mAuthenticationMode != RTCPAuthenticationMode::None) {
    if (size < kIndexLength + kTagLength) {
      FV_LOG(WARNING) << "RTCPDecoder: authentication not possible because size of RTCP packet is < 16. size="
                      << size;
      return;
    }
    Packet computed;
    // The tag is recomputed over everything except the received tag. The check expects
    // AuthenticateRTCP to append a 12-octet tag, so the copy grows back to the received size.
    computed.push_front(data, size - kTagLength);
    // With an empty key nothing is appended, so the size check fails and the packet is dropped.
    if (!mInboundKeys.mAuthenticationKey.empty())
      AuthenticateRTCP(computed, mInboundKeys.mAuthenticationMode, mInboundKeys.mAuthenticationKey, false);
    if (computed.size() != size || std::memcmp(computed.data() + size - kTagLength, data + size - kTagLength,
                                               kTagLength) != 0) {
      FV_LOG(WARNING) << "RTCP: authentication for incoming message failed";
      return;
    }
    data += kIndexLength;
    // Example: a 100-octet datagram becomes 84 octets of payload that start 4 octets in.
    size -= kIndexLength + kTagLength;
  }
  Packet clear;
  if (mInboundKeys.mEncryptionMode == RTCPEncryptionMode::AES) {
    if (mInboundKeys.mEncryptionKey.size() != 16) {
      FV_LOG(WARNING) << "RTCP: no inbound encryption key; packet dropped.";
      return;
    }
    clear.push_front(data, size);
    DecryptRTCP(clear, mInboundKeys.mEncryptionMode, mInboundKeys.mEncryptionKey.data());
    data = clear.data();
    size = clear.size();
  }
  const ReceivedBytes compound(data, size, datagram.getReceiveTime());
  if (!RTCPDecoder(compound).validate()) {
    FV_LOG(WARNING) << "RTCP validation failed.";
    return;
  }
  // mItems is reused across packets and emptied before and after each parse.
  mItems.clear();
  RTCPDecoder(compound).getRTCPPackets(mItems);
  for (const ReceivedBytes& item : mItems) handle(in, item);
  mItems.clear();
}

void RTCPSession::handle(Internal in, const ReceivedBytes& item) {
  const std::size_t length = static_cast<std::size_t>(RTCPDecoder(item).packetLength());
  // The second octet is the packet type. Types other than 200 to 203, such as XR 207, are ignored.
  switch (item.data[1]) {
    case 200: return handle_rtcp_sender_report(in, item.data, length);
    case 201: return handle_rtcp_receiver_report(in, item.data, length);
    case 202: return handle_rtcp_source_description(in, item.data, length);
    case 203: return handle_rtcp_bye(in, item.data, length);
    default: return;
  }
}

void RTCPSession::handle_rtcp_sender_report(Internal in, const std::uint8_t* data, std::size_t length) {
  FV_LOG(INFO) << Address(this) << " handle_rtcp_sender_report";
  if (length < 28) return;
  const RTCPSenderReportHeader report{data};
  Communication::RTCP::InboundResult* result = obtainInboundResult(in, report.getSSRC());
  if (!result) return;
  ++result->receivedCount;
  result->ssrc = report.getSSRC();
  result->senderPacketCountSum += report.getPacketCount();
  result->senderOctetCountSum += report.getOctetCount();
  // Only the middle 32 bits of the NTP time are kept, in 16.16 seconds format.
  const auto ntp = static_cast<std::uint32_t>(report.parseTimestamp());
  const std::uint32_t rtpTimestamp = report.getRTPTimestamp();
  // Unsigned subtraction wraps, so a counter that rolls over still gives the forward difference.
  // The first report measures from the stored zeros.
  const std::uint32_t ntpDelta = ntp - static_cast<std::uint32_t>(result->lastSenderReportNtp);
  std::uint32_t rtpDelta = rtpTimestamp - static_cast<std::uint32_t>(result->lastSenderReportRtpTimestamp);
  // Equal RTP timestamps would divide by zero, so the difference is forced to 1.
  if (rtpDelta == 0) rtpDelta = 1;
  // This gives seconds per RTP tick. Example: a one-second NTP difference of 65536 over 8000 ticks
  // gives 1.25e-4.
  result->timestampUnit = double(ntpDelta) / 65536.0 / double(rtpDelta);
  result->lastSenderReportNtp = ntp;
  result->lastSenderReportRtpTimestamp = rtpTimestamp;
  const timeval now = WallClock();
  result->lastSenderReportSeconds = now.tv_sec;
  result->lastSenderReportMicroseconds = now.tv_usec;
  // Receiver blocks in a sender report start after its 28-octet header.
  handle_rtcp_receiver_report_blocks(*result, data, length, 28);
}

void RTCPSession::handle_rtcp_receiver_report(Internal in, const std::uint8_t* data, std::size_t length) {
  FV_LOG(INFO) << Address(this) << " handle_rtcp_receiver_report";
  if (length < 8) return;
  Communication::RTCP::InboundResult* result = obtainInboundResult(in, Read32(data + 4));
  if (!result) return;
  ++result->receivedCount;
  // A receiver report carries only the reporter's SSRC before its blocks, at offset 8.
  handle_rtcp_receiver_report_blocks(*result, data, length, 8);
}

void RTCPSession::handle_rtcp_receiver_report_blocks(Communication::RTCP::InboundResult& result,
                                                     const std::uint8_t* data, std::size_t length,
                                                     std::size_t offset) {
  FV_LOG(INFO) << Address(this) << " handle_rtcp_receiver_report_blocks";
  // The low 5 bits of the first octet hold the block count; each block is 24 octets.
  const std::size_t count = data[0] & 0x1F;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* block = data + offset + 24 * i;
    // Parsing stops at the first block that does not fit within the packet length.
    if (offset + 24 * (i + 1) > length) return;
    const long ssrc = Read32(block);
    auto details = std::find_if(result.receiverDetails.begin(), result.receiverDetails.end(),
                                [ssrc](const Communication::RTCP::ReceiverDetails& d) { return d.ssrc == ssrc; });
    if (details == result.receiverDetails.end()) {
      // When the receiver table is full, an unknown SSRC ends parsing, and the blocks after it are
      // dropped as well.
      if (result.receiverDetails.size() >= kMaxReceivers) return;
      result.receiverDetails.emplace_back();
      details = result.receiverDetails.end() - 1;
      details->ssrc = ssrc;
    }
    details->jitter = Read32(block + 12);
    details->lastSenderReport = Read32(block + 16);
    details->delaySinceLastSenderReport = Read32(block + 20);
    if (mReportsSent >= 1) {
      const timeval now = WallClock();
      const double sinceSent = double(now.tv_sec - mLastReportSeconds) +
                               double(now.tv_usec - mLastReportMicroseconds) / 1e6;
      // The delay since last SR is in units of 1/65536 s. Subtracting it from the time since our
      // last report leaves a round-trip sample.
      const double sample = sinceSent - double(details->delaySinceLastSenderReport) / 65536.0;
      const double n = double(mReportsSent);
      // This averages half of each sample, weighted by the number of reports sent. With one report
      // the estimate equals sample / 2; with two, it is the mean of the old estimate and the new
      // half sample.
      details->delayEstimate = details->delayEstimate * (n - 1) / n + (sample / 2) / n;
    } else {
      details->delayEstimate = 0;
    }
  }
}

void RTCPSession::handle_rtcp_source_description(Internal in, const std::uint8_t* data, std::size_t length) {
  FV_LOG(INFO) << Address(this) << " handle_rtcp_source_description";
  const std::size_t chunks = data[0] & 0x1F;
  // Chunks start after the 4-octet header; each begins with an SSRC.
  std::size_t pos = 4;
  for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
    if (pos + 4 > length) return;
    Communication::RTCP::InboundResult* result = obtainInboundResult(in, Read32(data + pos));
    pos += 4;
    while (true) {
      if (pos >= length) return LogSDESEnd(736, chunk, chunks);
      const std::uint8_t type = data[pos];
      if (type == 0) {
        // After a zero octet at position 13, the next chunk starts at (14 + 3) / 4 * 4 = 16.
        pos = (pos + 1 + 3) / 4 * 4;
        break;
      }
      if (pos + 1 >= length) return LogSDESEnd(736, chunk, chunks);
      const std::size_t textLength = data[pos + 1];
      if (pos + 2 + textLength >= length) return LogSDESEnd(742, chunk, chunks);
      // When the source table is full, result is null: items are still parsed but not stored.
      // Types outside 1 to 8 are skipped.
      if (result && type >= 1 && type <= 8)
        result->texts[type - 1].assign(reinterpret_cast<const char*>(data + pos + 2), textLength);
      pos += 2 + textLength;
    }
  }
}

void RTCPSession::handle_rtcp_bye(Internal in, const std::uint8_t* data, std::size_t length) {
  FV_LOG(INFO) << Address(this) << " handle_rtcp_bye";
  if (length < 4) {
    FV_LOG(WARNING) << "RTCP: Invalid RTCP BYE message received. (Storage too small to contain a RTCP BYE Header).";
    return;
  }
  const std::size_t count = data[0] & 0x1F;
  for (std::size_t i = 0; i < count; ++i) {
    // The SSRCs follow the 4-octet header, 4 octets each.
    if (4 + 4 * (i + 1) > length) {
      FV_LOG(WARNING) << "RTCP: Received end of packet storage while parsing RTCP BYE packet. ssrc index: " << i;
      return;
    }
    // A BYE only increments the source's count; the source keeps its entry in mResults.
    if (Communication::RTCP::InboundResult* result = obtainInboundResult(in, Read32(data + 4 + 4 * i)))
      ++result->receivedCount;
  }
}

void RTCPSession::stop(Internal in) { mSocket->close(in); }

void RTCPSession::stop(External) {
  const Scheduler& scheduler = mStack.getScheduler();
  // A stopped scheduler cannot run the close, so this throws instead of waiting.
  if (scheduler.stopped()) CALVERIN_STACK_THROW0(Scheduler::Stopped);
  // The close runs on the stack thread, and get() waits until it has finished.
  scheduler.do_dispatch([this](Internal in) { stop(in); }).get();
}

}  // namespace Stack
}  // namespace Calverin
