/*
 * Tests FieldModifierController, which attaches an incremental or random field modifier to a
 * frame's StreamPacket through the FrameTestBed fixture. Each Build writes the modifier's current
 * value big-endian into the frame at its offset and length, then advances the value. The value
 * goes up or down by the step for incremental modifiers, or is drawn within the bounds for random
 * ones. The tests cover the defaults, wrapping at the bounds, how setting a bound moves the
 * current value, fields that fall outside the frame, and ranges a random modifier cannot draw
 * from. They also check that setters are refused while the stream runs and that destroying a frame
 * destroys its modifiers and their remote objects.
 */
#include "FrameTestBed.h"

#include <Calverin/Engine/FieldModifier.h>
#include <Calverin/Controllers/FieldModifierController.h>

#include <limits>

namespace Calverin {
namespace Testing {
namespace {

namespace C = Communication;

using FieldModifierControllerTest = FrameTestBed;

// Reads length bytes from offset as a big-endian number, so bytes 00 03 read as 3.
uint64_t ReadField(const Bytes& b, size_t offset, size_t length) {
  uint64_t v = 0;
  for (size_t i = 0; i < length; ++i) v = (v << 8) | b[offset + i];
  return v;
}

TEST_F(FieldModifierControllerTest, DefaultsOfBothKindsAndANewModifierCountsFromOne) {
  FrameController& frame = makeFrame(60);
  for (FieldModifierController* m :
       {&FieldModifierController::CreateIncremental(frame), &FieldModifierController::CreateRandom(frame)}) {
    EXPECT_EQ(0, m->getOffset());
    EXPECT_EQ(2, m->getLength());
    EXPECT_EQ(0, m->getMinimumValue());
    EXPECT_EQ(std::numeric_limits<long>::max(), m->getMaximumValue());
    EXPECT_EQ(1, m->getInitialValue());
    EXPECT_EQ(1, m->getStep());
    m->destroy();
  }
  // Destroying both modifiers leaves the packet with none and clears its FieldModified feature
  // bit.
  EXPECT_TRUE(frame.getStreamPacket().getFieldModifiers().empty());
  EXPECT_EQ(0, frame.getStreamPacket().getFeatures() & StreamPacket::FieldModified);
  FieldModifierController::CreateIncremental(frame);
  // Each Build writes the current value and then advances it, so the default two-byte field at
  // offset 0 reads 1, 2 and then 3.
  for (uint64_t expected : {1, 2, 3}) EXPECT_EQ(expected, ReadField(Build(frame), 0, 2));
}

struct SequenceCase {
  const char* name;
  long minimum, maximum, step, initial;
  std::vector<uint64_t> written;
};

TEST_F(FieldModifierControllerTest, IncrementalSequencesWrapToTheOtherBound) {
  // The value wraps to the other bound once a step would leave the range. For "step past the
  // maximum", 0, 4 and 8 are followed by 12 > 10, which wraps to 0. For "small range down", 1 and
  // 0 are followed by -1 < 0, which wraps to 3.
  const SequenceCase cases[] = {
      {"up", 10, 12, 1, 10, {10, 11, 12, 10, 11}},
      {"down", 10, 12, -1, 12, {12, 11, 10, 12}},
      {"step past the maximum", 0, 10, 4, 0, {0, 4, 8, 0}},
      {"small range up", 0, 3, 1, 2, {2, 3, 0, 1, 2}},
      {"small range down", 0, 3, -1, 1, {1, 0, 3, 2, 1}},
      {"still", 0, 3, 0, 2, {2, 2, 2}},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    FrameController& frame = makeFrame(60);
    FieldModifierController& m = FieldModifierController::CreateIncremental(frame);
    m.setOffset(14);
    m.setLength(4);
    m.setMinimumValue(c.minimum);
    m.setMaximumValue(c.maximum);
    m.setStep(c.step);
    // The initial value is set last because setInitialValue rejects values outside the bounds
    // already in place.
    m.setInitialValue(c.initial);
    for (uint64_t expected : c.written) EXPECT_EQ(expected, ReadField(Build(frame), 14, 4));
    // Destroying the frame gives each case a fresh frame and modifier.
    frame.destroy();
  }
}

TEST_F(FieldModifierControllerTest, BoundsMoveTheValueAndTheInitialValueIsChecked) {
  FrameController& frame = makeFrame(60);
  FieldModifierController& m = FieldModifierController::CreateIncremental(frame);
  m.setInitialValue(7);
  m.setMinimumValue(2);
  m.setMaximumValue(5);
  // The initial value 7 survives the new minimum of 2, but it moves to the minimum once the
  // maximum of 5 is set. The later minimum of 3 raises the value 2 up to 3.
  EXPECT_EQ(2, m.getInitialValue());  // above the new maximum: back to the minimum
  m.setMinimumValue(3);
  EXPECT_EQ(3, m.getInitialValue());
  m.setMaximumValue(100);
  m.setInitialValue(7);
  m.setMinimumValue(5);
  EXPECT_EQ(7, m.getInitialValue());
  // An out-of-range initial value throws ConfigError with these texts and leaves the stored value
  // at 7.
  EXPECT_EQ("Value less than the configured minimum!", FailureOf<C::ConfigError>([&] { m.setInitialValue(4); }));
  EXPECT_EQ("Value greater than the configured maximum!",
            FailureOf<C::ConfigError>([&] { m.setInitialValue(101); }));
  EXPECT_EQ(7, m.getInitialValue());
  m.setInitialValue(5);
  m.setInitialValue(100);
  EXPECT_EQ(100, m.getInitialValue());
  // Not compared with each other.
  m.setMinimumValue(200);
  EXPECT_EQ(200, m.getMinimumValue());
  EXPECT_EQ(100, m.getMaximumValue());
}

TEST_F(FieldModifierControllerTest, FieldsOutsideTheFrameOrOfBadLengthLeaveItAlone) {
  FrameController& frame = makeFrame(60);
  FieldModifierController& m = FieldModifierController::CreateIncremental(frame);
  const Bytes original = UdpFrame(60);
  // Lengths 0 and 9 both leave the built frame exactly as makeFrame(60) made it, which the test
  // expects to equal UdpFrame(60).
  for (int length : {0, 9}) {
    m.setLength(length);
    EXPECT_EQ(original, Build(frame)) << length;
  }
  m.setLength(2);
  // An offset past the end of the 60-byte frame writes nothing and does not advance the value.
  m.setOffset(61);
  EXPECT_EQ(original, Build(frame));
  EXPECT_EQ(1, m.getInitialValue());  // not moved on
  m.setOffset(60);                      // at the end: nothing written, the value moves on
  EXPECT_EQ(original, Build(frame));
  EXPECT_EQ(2, m.getInitialValue());
  m.setOffset(58);
  m.setLength(4);
  m.setInitialValue(0x11223344);
  // The 4-byte field at 58 is clipped at the frame end. Only its last two bytes, 0x33 and 0x44,
  // are written.
  const Bytes sent = Build(frame);
  EXPECT_EQ(0x33, sent[58]);
  EXPECT_EQ(0x44, sent[59]);
}

TEST_F(FieldModifierControllerTest, RandomValuesStayInBoundsAfterTheInitialOne) {
  FrameController& frame = makeFrame(60);
  FieldModifierController& m = FieldModifierController::CreateRandom(frame);
  m.setOffset(20);
  m.setMinimumValue(100);
  m.setMaximumValue(110);
  m.setInitialValue(105);
  // Random draws begin only after the first frame, and every later value stays within 100 to 110.
  EXPECT_EQ(105u, ReadField(Build(frame), 20, 2));  // the first frame carries the initial value
  for (int i = 0; i < 100; ++i) {
    const uint64_t v = ReadField(Build(frame), 20, 2);
    EXPECT_GE(v, 100u);
    EXPECT_LE(v, 110u);
  }
  m.setMinimumValue(7);
  m.setMaximumValue(7);  // the value above it goes to the minimum
  // With a one-value range, every draw gives 7, and canStart accepts equal bounds.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(7u, ReadField(Build(frame), 20, 2));
  EXPECT_TRUE(frame.getStreamPacket().canStart());
}

TEST_F(FieldModifierControllerTest, ARandomModifierWithAReversedRangeCannotStart) {
  FrameController& frame = makeFrame(60);
  FieldModifierController& m = FieldModifierController::CreateRandom(frame);
  m.setMinimumValue(20);
  m.setMaximumValue(10);
  // A random modifier whose minimum is above its maximum keeps the packet from starting.
  EXPECT_FALSE(frame.getStreamPacket().canStart());
  // Should one run anyway, the value stays instead of drawing from an empty range.
  const long before = m.getInitialValue();
  Build(frame);
  Build(frame);
  EXPECT_EQ(before, m.getInitialValue());
  // An incremental modifier with the same bounds runs (it wraps at once).
  FieldModifierController::CreateIncremental(frame).destroy();
  // Raising the maximum above the minimum makes the range usable, so the packet can start again.
  m.setMaximumValue(30);
  EXPECT_TRUE(frame.getStreamPacket().canStart());
}

TEST_F(FieldModifierControllerTest, WhileTheStreamRunsOnlyGettersAndDestructionWork) {
  FrameController& frame = makeFrame(60);
  FieldModifierController& m = FieldModifierController::CreateIncremental(frame);
  // A 1 ms gap is set before the stream starts, while configuration is still allowed.
  mStream->setInterframeGap(std::chrono::milliseconds(1));
  mStream->start();
  const std::function<void()> refused[] = {
      [&] { m.setOffset(4); },           [&] { m.setLength(4); },
      [&] { m.setMinimumValue(4); },     [&] { m.setMaximumValue(4); },
      [&] { m.setInitialValue(4); },     [&] { m.setStep(4); },
      [&] { FieldModifierController::CreateIncremental(frame); },
      [&] { FieldModifierController::CreateRandom(frame); },
  };
  // Each setter and both create calls throw ConfigAttemptedDuringRun. The modifier count and the
  // offset and length values checked next stay as they were.
  for (const auto& f : refused) EXPECT_THROW(f(), Stream::ConfigAttemptedDuringRun);
  EXPECT_EQ(1u, frame.getStreamPacket().getFieldModifiers().size());
  EXPECT_EQ(0, m.getOffset());
  EXPECT_EQ(2, m.getLength());
  m.getInitialValue();
  // destroy is still accepted while the stream runs, and the stream keeps running afterwards.
  m.destroy();
  EXPECT_TRUE(frame.getStreamPacket().getFieldModifiers().empty());
  EXPECT_TRUE(mStream->isRunning());
}

TEST_F(FieldModifierControllerTest, DestroyingTheFrameDestroysItsModifiers) {
  FrameController& frame = makeFrame(60);
  const RPC::RemoteId a = FieldModifierController::CreateIncremental(frame).getRemoteId();
  const RPC::RemoteId b = FieldModifierController::CreateRandom(frame).getRemoteId();
  // Each modifier gets its own remote id, starting with the class name.
  EXPECT_NE(a.toString(), b.toString());
  EXPECT_EQ(0u, a.toString().find("Calverin::FieldModifierController_"));
  frame.destroy();
  // Destroying the frame unregisters both modifiers' remote objects and removes the packet from
  // the stream.
  EXPECT_EQ(nullptr, RPC::ServerObjectInterface::FindInterfaceById(a));
  EXPECT_EQ(nullptr, RPC::ServerObjectInterface::FindInterfaceById(b));
  EXPECT_TRUE(mStream->getStream().getPackets().empty());
}

}  // namespace
}  // namespace Testing
}  // namespace Calverin
