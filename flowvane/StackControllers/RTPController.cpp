/*
 * Exposes an RTP session on a port's UDP stack. Settings that shape outbound payloads are kept in
 * the Impl until setOutboundPayloadBlock uses them: initial timestamp, minimum packet size,
 * contributing sources, addresses and local port. That call turns each block into a stack payload
 * block, hands the blocks to the session and starts sending. Session settings and result queries
 * go through onStack, which runs on the stack thread and returns the lambda's result. Outbound
 * start and inbound stop call the session directly with an External tag. The session is shared, so
 * an RTCP controller can watch it through getRTPSession.
 */
#include <Calverin/Controllers/RTPController.h>

#include "Applications/RTP/RTPPayloadBlock.h"
#include "Applications/RTP/RTPSession.h"

#include <Calverin/CheckedDuration.h>
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/IPv4Address.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Stack/ProtocolStack.h>

#include "StackControllers/UDPLayer.h"
#include <Calverin/Stack/Random.h>

#include <cmath>

namespace Calverin {

namespace {

using Communication::InvalidConfig;
namespace RTP = Communication::RTP;

// The header's CSRC count has four bits.
constexpr std::size_t kMaxContributingSources = 15;

// Every protocol other than AES maps to no encryption.
Stack::RTPEncryptionMode ToMode(RTP::EncryptionProtocol protocol) {
  return protocol == RTP::AES ? Stack::RTPEncryptionMode::AES : Stack::RTPEncryptionMode::None;
}

// Only MMH_2 and MMH_4 are carried over, and any other value selects no authentication.
Stack::RTPAuthenticationMode ToMode(RTP::AuthenticationProtocol protocol) {
  switch (protocol) {
    case RTP::MMH_2: return Stack::RTPAuthenticationMode::MMH_2;
    case RTP::MMH_4: return Stack::RTPAuthenticationMode::MMH_4;
    default: return Stack::RTPAuthenticationMode::None;
  }
}

}  // namespace

class RTPController::Impl {
 public:
  explicit Impl(FlowvanePortController& port)
      : mStack(PrepareUDP(port.getProtocolStack())),
        mSession(std::make_shared<Stack::RTPSession>(mStack)),
        mLocalPort(static_cast<std::uint16_t>(Stack::GetRandomNumber(1026, 65534))) {}

  // f(Internal, session) on the stack thread, waited for.
  template <typename F>
  auto onStack(F f) {
    std::shared_ptr<Stack::RTPSession> session = mSession;
    return RunOnStack(mStack, [session, f](Stack::Internal in) { return f(in, *session); });
  }

  void startOutbound() { mSession->startOutbound(Stack::External(), mRemoteAddress, mRemotePort, mLocalPort); }

  Stack::ProtocolStack& mStack;
  std::shared_ptr<Stack::RTPSession> mSession;
  IPv4Address mRemoteAddress;
  std::uint16_t mRemotePort = 0;
  std::uint16_t mLocalPort;
  // This timestamp goes to the first payload block, and later blocks are offset from it.
  std::uint32_t mInitialTimestamp = 0;
  // Blocks whose packetSize is below this are padded up to it.
  std::int32_t mMinimumPacketSize = 0;
  std::vector<std::uint32_t> mContributingSources;
};

RTPController& RTPController::Create(FlowvanePortController& port) { return port.createChild<RTPController>(); }

RTPController::RTPController(FlowvanePortController& port)
    : Controller<RTPController>(port), mImpl(std::make_unique<Impl>(port)) {}

RTPController::~RTPController() = default;

// The session is shared so watchers such as an RTCP controller can hold it.
std::shared_ptr<Stack::RTPSession> RTPController::getRTPSession() const { return mImpl->mSession; }

// The port is only stored here and takes effect when inbound or outbound is next started.
void RTPController::setLocalPort(int port) { mImpl->mLocalPort = static_cast<std::uint16_t>(port); }

void RTPController::setRemoteAddress(const std::string& text) { mImpl->mRemoteAddress = IPv4Address::FromString(text); }

void RTPController::setRemotePort(int port) { mImpl->mRemotePort = static_cast<std::uint16_t>(port); }

void RTPController::setLocalSSRC(long ssrc) {
  mImpl->onStack([ssrc](Stack::Internal, Stack::RTPSession& s) { s.setSSRC(static_cast<std::uint32_t>(ssrc)); });
}

void RTPController::setOutboundMinimumPacketSize(int size) { mImpl->mMinimumPacketSize = size; }

void RTPController::setOutboundInitialTimeStamp(long timestamp) {
  mImpl->mInitialTimestamp = static_cast<std::uint32_t>(timestamp);
}

void RTPController::setOutboundContributingSources(const std::vector<long>& csrcs) {
  // The count is checked before the old list is cleared, so sixteen sources throw and leave the
  // previous list unchanged.
  if (csrcs.size() > kMaxContributingSources) CALVERIN_COMMUNICATION_THROW(InvalidConfig, csrcs.size());
  mImpl->mContributingSources.clear();
  // Each value keeps only its low 32 bits.
  for (long csrc : csrcs) mImpl->mContributingSources.push_back(static_cast<std::uint32_t>(csrc));
}

void RTPController::setOutboundInterPacketGap(long milliseconds) {
  // The session counts the gap in nanoseconds.
  if (!CheckedDuration<std::chrono::nanoseconds>(std::chrono::milliseconds(milliseconds)))
    CALVERIN_COMMUNICATION_THROW(InvalidConfig, milliseconds);
  mImpl->onStack([milliseconds](Stack::Internal in, Stack::RTPSession& s) { s.setInterpacketGap(in, milliseconds); });
}

void RTPController::setOutboundLossFraction(double percent) {
  mImpl->onStack([percent](Stack::Internal, Stack::RTPSession& s) { s.setOutboundLossPercentage(percent); });
}

void RTPController::setOutboundPayloadBlock(const std::vector<Communication::RTP::PayloadBlock>& blocks) {
  Impl& impl = *mImpl;
  // The SSRC is fetched from the stack thread first, so every block carries the session's current
  // SSRC.
  const std::uint32_t ssrc = impl.onStack([](Stack::Internal, Stack::RTPSession& s) { return s.getSSRC(); });
  std::vector<Stack::RTPPayloadBlock> made;
  std::uint32_t timestamp = impl.mInitialTimestamp;
  for (const auto& block : blocks) {
    // For example, a minimum of 100 and a packetSize of 60 give 40 bytes of padding. Blocks at or
    // above the minimum get none.
    const std::uint32_t padding =
        impl.mMinimumPacketSize > block.packetSize ? std::uint32_t(impl.mMinimumPacketSize - block.packetSize) : 0;
    made.emplace_back(std::vector<std::uint8_t>(block.payload.begin(), block.payload.end()),
                      static_cast<std::uint32_t>(block.packetSize), padding,
                      static_cast<std::uint32_t>(block.payloadType), timestamp,
                      static_cast<std::uint32_t>(block.timestampIncrement), block.markerFlag != 0, ssrc,
                      impl.mContributingSources, static_cast<std::uint64_t>(static_cast<std::uint32_t>(block.repeatCount)));
    // Each block starts where the previous block's repeats end. An initial 1000 with repeatCount 3
    // and increment 160 puts the next block at 1480, and the sum wraps modulo 2^32.
    timestamp += static_cast<std::uint32_t>(block.repeatCount) * static_cast<std::uint32_t>(block.timestampIncrement);
  }
  // made is captured by reference. onStack waits for the lambda, so the vector is still alive when
  // the session reads it.
  impl.onStack([&made](Stack::Internal in, Stack::RTPSession& s) { s.setPayloadBlocks(in, made); });
  // Setting payload blocks always starts outbound as well, using the stored address and ports.
  impl.startOutbound();
}

void RTPController::startOutbound() { mImpl->startOutbound(); }

void RTPController::startInbound() {
  const int port = mImpl->mLocalPort;
  mImpl->onStack([port](Stack::Internal in, Stack::RTPSession& s) { s.startInbound(in, port); });
}

// This is called on the caller's thread with an External tag, not through onStack.
void RTPController::stopInbound() { mImpl->mSession->stop(Stack::External()); }

void RTPController::setOutboundEncryptionProtocol(RTP::EncryptionProtocol protocol) {
  mImpl->onStack([protocol](Stack::Internal, Stack::RTPSession& s) { s.setOutboundEncryptionProtocol(ToMode(protocol)); });
}
void RTPController::setInboundEncryptionProtocol(RTP::EncryptionProtocol protocol) {
  mImpl->onStack([protocol](Stack::Internal, Stack::RTPSession& s) { s.setInboundEncryptionProtocol(ToMode(protocol)); });
}
void RTPController::setOutboundAuthenticationProtocol(RTP::AuthenticationProtocol protocol) {
  mImpl->onStack(
      [protocol](Stack::Internal, Stack::RTPSession& s) { s.setOutboundAuthenticationProtocol(ToMode(protocol)); });
}
void RTPController::setInboundAuthenticationProtocol(RTP::AuthenticationProtocol protocol) {
  mImpl->onStack(
      [protocol](Stack::Internal, Stack::RTPSession& s) { s.setInboundAuthenticationProtocol(ToMode(protocol)); });
}
void RTPController::setOutboundSecret(const std::string& secret) {
  mImpl->onStack([&secret](Stack::Internal, Stack::RTPSession& s) { s.setOutboundSecret(secret); });
}
void RTPController::setInboundSecret(const std::string& secret) {
  mImpl->onStack([&secret](Stack::Internal, Stack::RTPSession& s) { s.setInboundSecret(secret); });
}
void RTPController::setOutboundPad(const std::string& pad) {
  mImpl->onStack([&pad](Stack::Internal, Stack::RTPSession& s) { s.setOutboundPad(pad); });
}
void RTPController::setInboundPad(const std::string& pad) {
  mImpl->onStack([&pad](Stack::Internal, Stack::RTPSession& s) { s.setInboundPad(pad); });
}

void RTPController::setOutboundForceWrongMac(int on) {
  mImpl->onStack([on](Stack::Internal, Stack::RTPSession& s) { s.setOutboundForceWrongMac(on != 0); });
}

void RTPController::setInboundPayloadBufferSize(int size) {
  mImpl->onStack([size](Stack::Internal, Stack::RTPSession& s) { s.setInboundPayloadBufferSize(size); });
}

RTP::OutboundResult RTPController::getOutboundResult() {
  return mImpl->onStack([](Stack::Internal in, Stack::RTPSession& s) {
    const Stack::RTPOutboundResults& r = s.getOutboundResults(in);
    RTP::OutboundResult result;
    // Result slots are indexed by the RTP enum, and each session counter is copied into its slot.
    result[RTP::Reserved110] = static_cast<std::int32_t>(r.mReserved);
    result[RTP::Reserved100] = static_cast<std::int32_t>(r.mCipherIndex);
    result[RTP::OctetCount] = r.mPayloadOctets;
    result[RTP::PacketCount] = r.mPackets;
    result[RTP::DroppedPacketCount] = r.mDroppedPackets;
    return result;
  });
}

std::vector<RTP::InboundResult> RTPController::getInboundResults() {
  return mImpl->onStack([](Stack::Internal in, Stack::RTPSession& s) {
    std::vector<RTP::InboundResult> results;
    const auto& sources = s.getInboundResults(in).mSources;
    results.reserve(sources.size());
    for (const auto& [ssrc, c] : sources) {
      RTP::InboundResult r;
      r[RTP::SSRC] = ssrc;
      r[RTP::HighestSequenceNumber] = c.mMaxSequence;
      r[RTP::SequenceNumberCycles] = c.mCycles;
      r[RTP::BaseSequenceNumber] = c.mBaseSequence;
      r[RTP::BadSequenceNumber] = c.mBadSequence;
      r[RTP::Probation] = c.mProbation;
      r[RTP::PacketsReceived] = c.mReceived;
      r[RTP::OctetsReceived] = static_cast<long>(c.mPayloadOctets);
      r[RTP::Reserved8] = c.mReserved1;
      r[RTP::LateOrDuplicatePackets] = c.mMisordered;
      r[RTP::Reserved10] = c.mFirstSequence;
      r[RTP::Reserved11] = c.mReserved2;
      // Jitter is scaled by 1e9 and truncated toward zero, so 2.5e-6 becomes 2500.
      r[RTP::Jitter] = static_cast<long>(std::trunc(c.mJitter * 1e9));
      r[RTP::Transit] = static_cast<std::uint32_t>(c.mTransit);
      r[RTP::TimestampCycles] = c.mTimestampWraps;
      r[RTP::LastTimestamp] = c.mLastTimestamp;
      results.push_back(std::move(r));
    }
    return results;
  });
}

std::vector<RTP::PacketInfo> RTPController::getLastPackets(unsigned count) {
  return mImpl->onStack([count](Stack::Internal in, Stack::RTPSession& s) { return s.getLastPackets(in, count); });
}

void RTPController::do_finalize() {
  try {
    // Only Scheduler::Stopped is swallowed, and any other failure from stop still leaves
    // do_finalize.
    stopInbound();
  } catch (const Stack::Scheduler::Stopped&) {
    // The port's stack is gone already: nothing runs on it any more.
  }
}

}  // namespace Calverin
