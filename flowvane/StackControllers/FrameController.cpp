/*
 * Holds one stream packet that it attaches to its parent stream and configures: the frame bytes,
 * length and checksum corrections, time and sequence tags, and size modifiers. Impl keeps the
 * caller's tag settings (enabled, automatic or manual, offset) and writes the resolved positions
 * into the packet through writeTagPositions after each change. The last accepted frame bytes are
 * kept so that disabling a tag can restore the bytes it wrote over. Attachment and detachment take
 * both the big transmit lock and the queue lock; detaching also stops the stream.
 */
#include <Calverin/Controllers/FrameController.h>

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Engine/FlowvaneInterface.h>
#include <Calverin/Engine/FlowvanePort.h>
#include <Calverin/Controllers/FrameControllerImpl.h>
#include <Calverin/Engine/GrowingSizeModifier.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Logging/LogText.h>
#include <Calverin/Engine/PacketInfo.h>
#include <Calverin/Engine/PacketTags.h>
#include <Calverin/Engine/RandomSizeModifier.h>
#include <Calverin/Engine/Stream.h>
#include <Calverin/Controllers/StreamController.h>
#include <Calverin/Engine/TxBigLock.h>

#include <cstdlib>
#include <string>

// Logs the refusal as configuration errors are logged, then throws the tag error.
#define FV_REFUSE_TAGS(TYPE, VALUE)                                                          \
  do {                                                                                       \
    FV_LOG(WARNING) << __FILE__ << ":" << __LINE__ << " throw " #TYPE "(" << ::Calverin::Logging::LogText(VALUE) << ")"; \
    throw TYPE();                                                                            \
  } while (0)

namespace Calverin {
namespace {

namespace C = Communication;

constexpr unsigned kMinFrameSize = 60;
constexpr unsigned kMaxModifiedSize = 8192;
constexpr size_t kMaxTemplateSize = 65535;  // a template counts its bytes in 16 bits
// Manual tag offsets must lie between 8 and 511, and every tag is 8 bytes long.
constexpr int kMinTagPosition = 8;
constexpr int kMaxTagPosition = 511;
constexpr int kTagLength = 8;
constexpr uint8_t kLayer3 = StreamPacket::Layer3Length;
constexpr uint8_t kLayer4 = StreamPacket::Layer4Length;

// Two 8-byte tags collide when their starts differ by less than 8: 8 and 15 overlap, while 8 and
// 16 do not.
bool Overlap(int a, int b) { return std::abs(a - b) < kTagLength; }

// The checks both size modifiers share, in the order clients rely on.
void CheckSizeRange(uint32_t minimum, uint32_t maximum) {
  // With equal bounds the range error wins even when both are below 60.
  if (maximum <= minimum) CALVERIN_COMMUNICATION_THROW0(C::InvalidRangeBoundaries);
  if (minimum < kMinFrameSize) CALVERIN_COMMUNICATION_THROW(C::FrameTooSmall, minimum);
  if (maximum > kMaxModifiedSize) CALVERIN_COMMUNICATION_THROW(C::BadFrameLength, maximum);
}

void SetBit(uint8_t& bits, uint8_t bit, bool on) { bits = on ? (bits | bit) : (bits & ~bit); }

// A correction switched on is pending: the next frame built gets it.
void SetLengthCorrection(StreamPacket& packet, uint8_t layer, bool enabled) {
  // A correction switched off is only cleared; just switching one on marks it pending.
  uint8_t bits = packet.getEnabledLengthCorrections();
  SetBit(bits, layer, enabled);
  packet.setEnabledLengthCorrections(bits);
  if (enabled) packet.markLengthCorrectionsPending(layer);
}

void SetChecksumCorrection(TxPacket& frame, uint8_t flag, bool enabled) {
  uint8_t flags = frame.getEnabledOffloadFlags();
  SetBit(flags, flag, enabled);
  frame.setEnabledOffloadFlags(flags);
}

}  // namespace

// The packet is added to the stream while both locks are held. The snapshot interval is set and
// the listener registered only after the add has succeeded and mAttached is true.
FrameController::Impl::Impl(FlowvanePort& port, StreamController& parent, Stream& stream)
    : mPort(port),
      mStreamController(parent),
      mStream(stream),
      mIntervalSnapshots(mSnapshotBufferLength),
      mCumulativeSnapshots(mSnapshotBufferLength) {
  TxBigLock big(mPort.getPhysicalInterface(), mPort.getTxQueueId());
  TxLock lock = lockTx();
  mStream.addPacket(big, mStreamPacket);  // refused while the stream runs
  mAttached = true;
  mStreamPacket.setSnapshotInterval(lock, std::chrono::nanoseconds(mSnapshotInterval),
                                    std::chrono::system_clock::now());
  mStreamPacket.setListener(this);
}

FrameController::Impl::~Impl() { detach(); }

TxLock FrameController::Impl::lockTx() const { return TxLock(mPort.getPhysicalInterface(), mPort.getTxQueueId()); }

// Stops the stream before removing the packet, and clears the listener so the packet no longer
// calls back into this Impl. A second call does nothing.
void FrameController::Impl::detach() {
  if (!mAttached) return;
  TxBigLock big(mPort.getPhysicalInterface(), mPort.getTxQueueId());
  TxLock lock = lockTx();
  mStream.stop(lock);
  mStream.removePacket(big, mStreamPacket);
  mStreamPacket.setListener(nullptr);
  mAttached = false;
}

// A manual sequence tag at an offset below 16 pushes the automatic time tag just past it: with the
// sequence tag at 10, the time tag goes to 18. With the sequence tag at 20 it stays at 8.
unsigned FrameController::Impl::timeTagPosition() const {
  if (!mTimeTagAutomatic) return mTimeTagOffset;
  if (mSequenceTagEnabled && !mSequenceTagAutomatic && mSequenceTagOffset < 2 * kTagLength)
    return mSequenceTagOffset + kTagLength;
  return kTagLength;
}

// With both tags automatic, the time tag takes 8 and the sequence tag 16. A manual time tag at 12
// moves the automatic sequence tag to 20, and one at 30 leaves it at 8.
unsigned FrameController::Impl::sequenceTagPosition() const {
  if (!mSequenceTagAutomatic) return mSequenceTagOffset;
  if (!mTimeTagEnabled) return kTagLength;
  if (mTimeTagAutomatic) return 2 * kTagLength;
  return mTimeTagOffset < 2 * kTagLength ? mTimeTagOffset + kTagLength : kTagLength;
}

void FrameController::Impl::writeTagPositions() {
  TxLock lock = lockTx();
  // A disabled tag is written as offset 0.
  mStreamPacket.setSequenceTagOffset(mSequenceTagEnabled ? sequenceTagPosition() : 0);
  mStreamPacket.setTimeTagOffset(mTimeTagEnabled ? timeTagPosition() : 0);
}

void FrameController::Impl::applyBytes(const std::vector<uint8_t>& bytes) {
  // A frame carrying more VLAN tags than the interface supports is refused before the template
  // changes.
  const PacketInfo info = ClassifyFrame(bytes.data(), static_cast<uint32_t>(bytes.size()));
  const uint32_t supported = mPort.getFlowvaneInterface().getNumberOfVLANsSupported();
  if (info.mVLANCount > supported) CALVERIN_COMMUNICATION_THROW(C::MaxVLANCountExceeded, supported);
  // The port's VLAN is the trunk's tag room (0 on an untagged interface).
  mStreamPacket.assign(bytes.data(), bytes.data() + bytes.size(), static_cast<int>(mPort.getVLANId()));
}

FrameController& FrameController::Create(StreamController& parent) {
  return parent.createChild<FrameController>();
}

FrameController::FrameController(StreamController& parent)
    : Controller<FrameController>(parent),
      mImpl(new Impl(parent.getFlowvanePort(), parent, parent.getStream())) {}

FrameController::~FrameController() = default;

Stream& FrameController::getStream() { return mImpl->mStream; }

StreamPacket& FrameController::getStreamPacket() { return mImpl->mStreamPacket; }

void FrameController::do_finalize() { mImpl->detach(); }

void FrameController::setBytes(const std::vector<uint8_t>& bytes) {
  // The upper limit is the smaller of the port's maximum frame size and 65535.
  if (bytes.size() < kMinFrameSize)
    CALVERIN_COMMUNICATION_THROW(C::FrameTooSmall, std::string("Frame should be at least 60 bytes"));
  if (bytes.size() > mImpl->mPort.getMaximumFrameSize() || bytes.size() > kMaxTemplateSize)
    CALVERIN_COMMUNICATION_THROW(C::BadFrameLength, std::string("The frame is too large"));
  mImpl->mStream.ensureConfigAllowed();
  mImpl->applyBytes(bytes);
  // Stored only after applyBytes has accepted the frame, so a refused frame leaves the earlier
  // bytes in place.
  mImpl->mBytes = bytes;
}

void FrameController::setLayer3LengthCorrectionEnabled(bool enabled) {
  mImpl->mStream.ensureConfigAllowed();
  SetLengthCorrection(mImpl->mStreamPacket, kLayer3, enabled);
}

bool FrameController::isLayer3LengthCorrectionEnabled() const {
  return (mImpl->mStreamPacket.getEnabledLengthCorrections() & kLayer3) != 0;
}

void FrameController::setLayer4LengthCorrectionEnabled(bool enabled) {
  mImpl->mStream.ensureConfigAllowed();
  SetLengthCorrection(mImpl->mStreamPacket, kLayer4, enabled);
}

bool FrameController::isLayer4LengthCorrectionEnabled() const {
  return (mImpl->mStreamPacket.getEnabledLengthCorrections() & kLayer4) != 0;
}

void FrameController::setLayer3ChecksumCorrectionEnabled(bool enabled) {
  mImpl->mStream.ensureConfigAllowed();
  SetChecksumCorrection(mImpl->mStreamPacket.getTxPacket(), OffloadFlags_IPv4Checksum, enabled);
}

bool FrameController::isLayer3ChecksumCorrectionEnabled() const {
  return (mImpl->mStreamPacket.getTxPacket().getEnabledOffloadFlags() & OffloadFlags_IPv4Checksum) != 0;
}

void FrameController::setLayer4ChecksumCorrectionEnabled(bool enabled) {
  mImpl->mStream.ensureConfigAllowed();
  SetChecksumCorrection(mImpl->mStreamPacket.getTxPacket(), OffloadFlags_L4Checksum, enabled);
}

bool FrameController::isLayer4ChecksumCorrectionEnabled() const {
  return (mImpl->mStreamPacket.getTxPacket().getEnabledOffloadFlags() & OffloadFlags_L4Checksum) != 0;
}

void FrameController::setTimeTagEnabled(bool enabled) {
  Impl& d = *mImpl;
  d.mStream.ensureConfigAllowed();
  // The conflict check applies only when both tags are enabled and placed by hand; automatic
  // placements are not checked here.
  if (enabled && !d.mTimeTagAutomatic && d.mSequenceTagEnabled && !d.mSequenceTagAutomatic &&
      Overlap(d.mTimeTagOffset, d.mSequenceTagOffset))
    FV_REFUSE_TAGS(PacketTags::ConflictingTags, d.mTimeTagOffset);
  d.mTimeTagEnabled = enabled;
  d.writeTagPositions();
  // Sent frames get back the bytes the tag wrote over.
  if (!enabled && !d.mBytes.empty()) d.applyBytes(d.mBytes);
}

void FrameController::setSequenceTagEnabled(bool enabled) {
  Impl& d = *mImpl;
  d.mStream.ensureConfigAllowed();
  if (enabled && !d.mSequenceTagAutomatic && d.mTimeTagEnabled && !d.mTimeTagAutomatic &&
      Overlap(d.mTimeTagOffset, d.mSequenceTagOffset))
    FV_REFUSE_TAGS(PacketTags::ConflictingTags, d.mSequenceTagOffset);
  d.mSequenceTagEnabled = enabled;
  d.writeTagPositions();
  if (!enabled && !d.mBytes.empty()) d.applyBytes(d.mBytes);
}

// Setting an offset switches the tag to manual placement, even while the tag is disabled.
void FrameController::setTimeTagOffset(int position) {
  Impl& d = *mImpl;
  if (position < kMinTagPosition || position > kMaxTagPosition)
    FV_REFUSE_TAGS(PacketTags::InvalidTagPosition, position);
  if (d.mTimeTagEnabled && d.mSequenceTagEnabled && !d.mSequenceTagAutomatic &&
      Overlap(position, d.mSequenceTagOffset))
    FV_REFUSE_TAGS(PacketTags::ConflictingTags, position);
  d.mTimeTagAutomatic = false;
  d.mTimeTagOffset = static_cast<uint16_t>(position);
  d.writeTagPositions();
}

void FrameController::setSequenceTagOffset(int position) {
  Impl& d = *mImpl;
  if (position < kMinTagPosition || position > kMaxTagPosition)
    FV_REFUSE_TAGS(PacketTags::InvalidTagPosition, position);
  // The conflict check applies only while both tags are enabled and the time tag is placed by
  // hand.
  if (d.mSequenceTagEnabled && d.mTimeTagEnabled && !d.mTimeTagAutomatic && Overlap(position, d.mTimeTagOffset))
    FV_REFUSE_TAGS(PacketTags::ConflictingTags, position);
  d.mSequenceTagAutomatic = false;
  d.mSequenceTagOffset = static_cast<uint16_t>(position);
  d.writeTagPositions();
}

// The stored manual offset is kept, so the tag keeps no manual position in use but does not lose
// the old value.
void FrameController::setAutomaticTimeTagOffset() {
  mImpl->mTimeTagAutomatic = true;
  mImpl->writeTagPositions();
}

void FrameController::setAutomaticSequenceTagOffset() {
  mImpl->mSequenceTagAutomatic = true;
  mImpl->writeTagPositions();
}

int FrameController::getTimeTagOffset() const { return static_cast<int>(mImpl->timeTagPosition()); }

int FrameController::getSequenceTagOffset() const { return static_cast<int>(mImpl->sequenceTagPosition()); }

void FrameController::setGrowingSizeModifier(uint32_t minimum, uint32_t maximum, uint32_t step,
                                             uint32_t repetitions) {
  mImpl->mStream.ensureConfigAllowed();
  CheckSizeRange(minimum, maximum);
  // A step of 0 would send the minimum for ever: surely not what was meant.
  if (step == 0)
    CALVERIN_COMMUNICATION_THROW(C::ConfigError, std::string("Growing size modifier: size step must not be 0"));
  // Replaces any size modifier set before.
  mImpl->mStreamPacket.setSizeModifier(std::make_unique<GrowingSizeModifier>(minimum, maximum, step, repetitions));
}

void FrameController::setRandomSizeModifier(uint32_t minimum, uint32_t maximum) {
  mImpl->mStream.ensureConfigAllowed();
  CheckSizeRange(minimum, maximum);
  mImpl->mStreamPacket.setSizeModifier(std::make_unique<RandomSizeModifier>(minimum, maximum));
}

}  // namespace Calverin
