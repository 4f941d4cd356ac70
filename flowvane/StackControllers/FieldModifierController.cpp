/*
 * Attaches one FieldModifier to the stream packet of its parent frame and keeps it there until
 * finalisation or destruction, which detach under the transmit lock. The Impl constructor sets the
 * defaults and adds the modifier, and each setter then edits the held modifier only after the
 * stream's ensureConfigAllowed has passed. The minimum and maximum setters move the current value
 * back into range. Setting the initial value is refused when it lies outside the range already
 * set, so callers set the bounds before the starting value.
 */
#include <Calverin/Controllers/FieldModifierController.h>

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Engine/FieldModifier.h>
#include <Calverin/Engine/FlowvanePort.h>
#include <Calverin/Controllers/FrameController.h>
#include <Calverin/Engine/Stream.h>
#include <Calverin/Engine/StreamPacket.h>
#include <Calverin/Engine/TxLock.h>

#include <limits>
#include <string>

namespace Calverin {

class FieldModifierController::Impl {
 public:
  // The defaults give a modifier that starts at 1, counts up by 1 between 0 and the largest
  // int64_t, and covers 2 bytes at offset 0. If ensureConfigAllowed throws, the Impl is never
  // built and nothing was added.
  Impl(FrameController& frame, bool random)
      : mFrameController(frame),
        mStreamPacket(frame.getStreamPacket()),
        mStream(frame.getStream()),
        mPort(frame.getFlowvanePort()) {
    mModifier.mCurrent = 1;
    mModifier.mMinimum = 0;
    mModifier.mMaximum = std::numeric_limits<int64_t>::max();
    mModifier.mOffset = 0;
    mModifier.mLength = 2;
    mModifier.mStep = 1;
    mStream.ensureConfigAllowed();  // before anything reaches the template
    mModifier.mRandom = random;
    // No lock: the stream is stopped and its templates are not read.
    mStreamPacket.addFieldModifier(mModifier);
    mAttached = true;
  }
  // After do_finalize this is a no-op, because detach has already cleared mAttached.
  ~Impl() { detach(); }

  TxLock lockTx() const { return TxLock(mPort.getPhysicalInterface(), mPort.getTxQueueId()); }

  // Removal takes the transmit lock because the transmit side may be reading the packet's
  // modifiers at that moment.
  void detach() {
    if (!mAttached) return;
    TxLock lock = lockTx();
    mStreamPacket.removeFieldModifier(mModifier);
    mAttached = false;
  }

  FrameController& mFrameController;
  StreamPacket& mStreamPacket;
  Stream& mStream;
  FlowvanePort& mPort;
  FieldModifier mModifier;
  bool mAttached = false;
};

// Passes random = false to the constructor; CreateRandom passes true.
FieldModifierController& FieldModifierController::CreateIncremental(FrameController& parent) {
  return parent.createChild<FieldModifierController>(false);
}

FieldModifierController& FieldModifierController::CreateRandom(FrameController& parent) {
  return parent.createChild<FieldModifierController>(true);
}

FieldModifierController::FieldModifierController(FrameController& parent, bool random)
    : Controller<FieldModifierController>(parent), mImpl(new Impl(parent, random)) {}

FieldModifierController::~FieldModifierController() = default;

void FieldModifierController::do_finalize() { mImpl->detach(); }

void FieldModifierController::setOffset(int offset) {
  mImpl->mStream.ensureConfigAllowed();
  mImpl->mModifier.mOffset = static_cast<uint32_t>(offset);
}

int FieldModifierController::getOffset() const { return static_cast<int>(mImpl->mModifier.mOffset); }

void FieldModifierController::setLength(int length) {
  mImpl->mStream.ensureConfigAllowed();
  mImpl->mModifier.mLength = static_cast<uint32_t>(length);
}

int FieldModifierController::getLength() const { return static_cast<int>(mImpl->mModifier.mLength); }

void FieldModifierController::setMinimumValue(long value) {
  mImpl->mStream.ensureConfigAllowed();
  FieldModifier& m = mImpl->mModifier;
  m.mMinimum = value;
  // Raising the minimum pulls the current value up with it: with minimum 10 and current 1, current
  // becomes 10.
  if (m.mCurrent < value) m.mCurrent = value;
}

long FieldModifierController::getMinimumValue() const { return mImpl->mModifier.mMinimum; }

void FieldModifierController::setMaximumValue(long value) {
  mImpl->mStream.ensureConfigAllowed();
  FieldModifier& m = mImpl->mModifier;
  m.mMaximum = value;
  // A current value above the new maximum restarts at the minimum, not at the maximum: with
  // maximum 5, current 7 and minimum 0, current becomes 0.
  if (m.mCurrent > value) m.mCurrent = m.mMinimum;
}

long FieldModifierController::getMaximumValue() const { return mImpl->mModifier.mMaximum; }

void FieldModifierController::setInitialValue(long value) {
  mImpl->mStream.ensureConfigAllowed();
  FieldModifier& m = mImpl->mModifier;
  // The checks use the bounds as set now, so an initial value of 500 is refused until the maximum
  // is raised to at least 500.
  if (value < m.mMinimum)
    CALVERIN_COMMUNICATION_THROW(Communication::ConfigError, std::string("Value less than the configured minimum!"));
  if (value > m.mMaximum)
    CALVERIN_COMMUNICATION_THROW(Communication::ConfigError, std::string("Value greater than the configured maximum!"));
  m.mCurrent = value;
}

long FieldModifierController::getInitialValue() const {
  // The transmit thread moves the value on under this lock.
  TxLock lock = mImpl->lockTx();
  return mImpl->mModifier.mCurrent;
}

void FieldModifierController::setStep(long step) {
  mImpl->mStream.ensureConfigAllowed();
  mImpl->mModifier.mStep = step;
}

long FieldModifierController::getStep() const { return mImpl->mModifier.mStep; }

}  // namespace Calverin
