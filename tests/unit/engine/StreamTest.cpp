/*
 * Unit tests drive a Stream through a fixture that acts like the transmit thread. Each pass takes
 * the per-pass lock, refills the token buckets and asks the stream to consume at a chosen
 * system-clock time, while a recording interface logs what was sent and when. Templates are added
 * under the big lock before the run and removed after it, and a listener counts the stream's turns
 * to active and idle. The tests cover send schedules, catch-up limits, bursts, tags, field and
 * size modifiers, checksum upkeep, rate figures and snapshot windows. They also check the
 * FieldModifier, its Stepper and the tag byte format on their own.
 */
#include <Calverin/Engine/FieldModifier.h>
#include <Calverin/Engine/PacketTagFormat.h>
#include <Calverin/Engine/Stream.h>
#include <Calverin/Engine/StreamPacket.h>
#include <Calverin/Engine/TxBigLock.h>

#include "RecordingInterface.h"
#include "TestFrames.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Calverin {
namespace {

using namespace Testing;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr int64_t kT = 1700000000000000000;  // a pass time in system-clock nanoseconds
// Nanoseconds per microsecond and per millisecond, used as offsets from kT.
constexpr int64_t kUs = 1000;
constexpr int64_t kMs = 1000000;

// Counts the stream's turns to active and to idle; both callbacks arrive with the per-pass lock
// held.
struct CountingListener : Stream::Listener {
  void onStreamActive(TxLock&) override { ++active; }
  void onStreamInactive(TxLock&) override { ++inactive; }
  int active = 0;
  int inactive = 0;
};

// A stream with templates of the given sizes, attached and detached around a test.
struct StreamFixture {
  // Each size becomes one template holding a consistent IPv4/UDP frame, added under the big lock
  // in the given order, which is the order the stream takes them in turn.
  explicit StreamFixture(std::initializer_list<size_t> sizes) {
    TxBigLock big(bigFlag);
    for (size_t size : sizes) {
      packets.push_back(std::make_unique<StreamPacket>());
      const Bytes frame = UdpFrame(size);
      packets.back()->getTxPacket().assign(frame.data(), frame.data() + frame.size(), 0);
      stream.addPacket(big, *packets.back());
    }
    stream.setListener(&listener);
  }
  // Stops the stream under the per-pass lock, then removes every template under the big lock; the
  // body runs before any member is destroyed, so the templates still exist while they are removed.
  ~StreamFixture() {
    {
      TxLock lock(tx.flag);
      stream.stop(lock);
    }
    TxBigLock big(bigFlag);
    for (auto& p : packets) stream.removePacket(big, *p);
  }
  // Nothing is sent until a pass at or after the start time.
  void start(int64_t at) {
    TxLock lock(tx.flag);
    stream.start(lock, ManualTransmit::At(at));
  }
  // One transmit pass: the buckets are refilled as the thread would refill them, then the stream
  // sends what is due at `at`; returns the number of frames sent.
  uint32_t pass(int64_t at) {
    TxLock lock(tx.flag);
    tx.refillBuckets();
    return stream.consume(lock, tx.batch, tx.snapshot, ManualTransmit::At(at));
  }
  // Send times from the recording interface's log, in sending order, as offsets from kT.
  std::vector<int64_t> sendTimes() const {
    std::vector<int64_t> times;
    for (const auto& s : tx.interface.mSent) times.push_back(s.now - kT);
    return times;
  }

  SpinFlag bigFlag;
  ManualTransmit tx;
  CountingListener listener;
  std::vector<std::unique_ptr<StreamPacket>> packets;
  // Declared last, so it is destroyed first, before the templates and the listener it was given.
  Stream stream;
};

// The first send happens at the first pass at or after the start, here kT + 10. Later sends count
// from that send, not from kT: 10, 10 + 1 ms, 10 + 2 ms.
TEST(StreamTest, SendsOneFrameEachIntervalThenTurnsIdle) {
  StreamFixture f({100});
  f.stream.setFrameInterval(milliseconds(1));
  f.stream.setNumberOfPackets(3);
  f.start(kT);
  EXPECT_EQ(Stream::State::Starting, f.stream.getState());
  // A pass before the start time sends nothing and leaves the stream Starting.
  EXPECT_EQ(0u, f.pass(kT - 1));
  EXPECT_EQ(1u, f.pass(kT + 10));  // first pass at or after the start
  EXPECT_EQ(1, f.listener.active);
  // Half an interval after the first send, nothing is due.
  EXPECT_EQ(0u, f.pass(kT + kMs / 2));
  EXPECT_EQ(1u, f.pass(kT + 10 + kMs));
  EXPECT_EQ(1u, f.pass(kT + 10 + 2 * kMs));
  EXPECT_EQ(Stream::State::Active, f.stream.getState());
  // With all three frames sent, the next pass sends none, turns the stream Idle and calls the
  // listener once.
  EXPECT_EQ(0u, f.pass(kT + 10 + 3 * kMs));
  EXPECT_EQ(Stream::State::Idle, f.stream.getState());
  EXPECT_EQ(1, f.listener.inactive);
  EXPECT_EQ((std::vector<int64_t>{10, 10 + kMs, 10 + 2 * kMs}), f.sendTimes());
  EXPECT_EQ(3u, f.stream.getTotal().mPackets);
  // Totals count frame bytes, 3 × 100; the snapshot's wire bytes add 24 per frame, 3 × 124 = 372.
  EXPECT_EQ(300u, f.stream.getTotal().mBytes);
  EXPECT_EQ(3u, f.tx.snapshot.mFrames);
  EXPECT_EQ(3u * 124, f.tx.snapshot.mWireBytes);
}

// With a frame count of zero, the first pass reports active and then inactive at once, sending
// nothing.
TEST(StreamTest, ZeroFramesTurnsActiveAndIdleInOneVisit) {
  StreamFixture f({60});
  f.stream.setNumberOfPackets(0);
  f.start(kT);
  EXPECT_EQ(0u, f.pass(kT));
  EXPECT_EQ(1, f.listener.active);
  EXPECT_EQ(1, f.listener.inactive);
  EXPECT_EQ(Stream::State::Idle, f.stream.getState());
}

// Bursts of four frames 10 µs apart. The 1 ms gap runs from the last frame of one burst to the
// first of the next: 30 + 1000 = 1030 µs. The tenth frame, at 2070 µs, ends the run.
TEST(StreamTest, BurstsAndInterBurstGapFollowTheSchedule) {
  StreamFixture f({80});
  f.stream.setFrameInterval(microseconds(10));
  f.stream.setMultipleBurstModifier(milliseconds(1), 4);
  f.stream.setNumberOfPackets(10);
  f.start(kT);
  for (int64_t t = kT; t <= kT + 3 * kMs; t += kUs) f.pass(t);
  EXPECT_EQ((std::vector<int64_t>{0, 10 * kUs, 20 * kUs, 30 * kUs, 1030 * kUs, 1040 * kUs,
                                  1050 * kUs, 1060 * kUs, 2060 * kUs, 2070 * kUs}),
            f.sendTimes());
}

// The pass at kT sends one frame and sets the next due time to kT + 10 µs. After the kT + 55 µs
// pass the next due time is 60 µs, so at 500 µs 45 frames are due; two visits at that same time
// send eight each.
TEST(StreamTest, CatchesUpWithinEightFramesPerVisit) {
  StreamFixture f({80, 90});  // two templates: no repeat shortcut
  f.stream.setFrameInterval(microseconds(10));
  f.start(kT);
  EXPECT_EQ(1u, f.pass(kT));
  // Next send time lies 4.5 intervals behind the pass: 5 frames are due.
  EXPECT_EQ(5u, f.pass(kT + 10 * kUs + 45 * kUs));
  // Far behind: at most 8 per visit until caught up.
  EXPECT_EQ(8u, f.pass(kT + 500 * kUs));
  EXPECT_EQ(8u, f.pass(kT + 500 * kUs));
  // Templates are used in turn.
  ASSERT_GE(f.tx.interface.mSent.size(), 3u);
  // Frames alternate between the two templates: 80, 90, 80.
  EXPECT_EQ(80u, f.tx.interface.mSent[0].bytes.size());
  EXPECT_EQ(90u, f.tx.interface.mSent[1].bytes.size());
  EXPECT_EQ(80u, f.tx.interface.mSent[2].bytes.size());
}

// Where the back end builds runs in place, a stream far behind catches up a burst of frames
// a visit (the visit's fixed costs spread over more frames), still only the frames due, and
// copied when the back end has no buffer free; a back end that copies every frame keeps
// eight a visit. A large repeated frame goes in such runs too, a small one stays one copy
// sent eight times.
TEST(StreamTest, RunsBuiltInPlaceCatchUpABurstPerVisit) {
  using InPlace = RecordingInterface::InPlace;
  // farBehind is the count one visit sends at kT + 1 ms; eight says whether the last send record
  // went out as one copy sent eight times.
  struct Case {
    const char* what;
    size_t size;
    bool sequenceTag;
    bool backEndBuildsInPlace;
    InPlace inPlace;
    uint32_t farBehind;
    bool eight;
  } cases[] = {
      {"tagged, in place", 100, true, true, InPlace::Always, PhysicalInterfaceImpl::kMaxClaimed, false},
      {"tagged, no buffer free", 100, true, true, InPlace::Never, PhysicalInterfaceImpl::kMaxClaimed, false},
      {"tagged, a copying back end", 100, true, false, InPlace::Always, 8, false},
      {"large repeated frame", 1000, false, true, InPlace::Always, PhysicalInterfaceImpl::kMaxClaimed, false},
      {"small repeated frame", 100, false, true, InPlace::Always, 8, true},
  };
  // Each case starts fresh. After the sends at kT and kT + 55 µs the next frame is due at 60 µs,
  // so the visit at kT + 1 ms faces 95 frames due and shows the per-visit limit.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamFixture f({c.size});
    f.tx.interface.mInPlace = c.inPlace;
    f.tx.interface.setBackEndBuildsInPlace(c.backEndBuildsInPlace);
    // A sequence tag makes every frame differ, which rules out the repeated-frame path.
    if (c.sequenceTag) f.packets[0]->setSequenceTagOffset(8);
    f.stream.setFrameInterval(microseconds(10));
    f.stream.setNumberOfPackets(10000);
    f.start(kT);
    EXPECT_EQ(1u, f.pass(kT));
    EXPECT_EQ(5u, f.pass(kT + 10 * kUs + 45 * kUs));  // only the frames due
    EXPECT_EQ(c.farBehind, f.pass(kT + 1000 * kUs));
    ASSERT_FALSE(f.tx.interface.mSent.empty());
    EXPECT_EQ(c.eight, f.tx.interface.mSent.back().eight);
    // Frames count as built in place only when the back end builds them, a buffer is always free
    // and the case did not take the eight-copy path; only then has the interface claimed at least
    // as many buffers as the far-behind visit sent.
    const bool builtInPlace = c.backEndBuildsInPlace && c.inPlace == InPlace::Always && !c.eight;
    EXPECT_EQ(builtInPlace, f.tx.interface.mClaimed >= c.farBehind);
  }
}

// The slave bucket holds 100 tokens, fewer than the 104 an 80-byte frame costs on the wire, yet
// one frame goes. The charge comes after the send and takes the bucket below zero, so the visit
// ends although more frames are due.
TEST(StreamTest, EmptyBucketEndsTheVisit) {
  StreamFixture f({80, 90});
  f.stream.setFrameInterval(microseconds(10));
  f.start(kT);
  TxLock lock(f.tx.flag);
  f.tx.refillBuckets();
  f.tx.slave.mTokens = 100;  // enough for one frame
  EXPECT_EQ(1u, f.stream.consume(lock, f.tx.batch, f.tx.snapshot, ManualTransmit::At(kT + 100 * kUs)));
  EXPECT_LT(f.tx.slave.mTokens, 0);
}

// A 64-byte frame every 100 ns; after the first, the frames due from kT + 100 to kT + 800 go out
// as one record flagged eight.
TEST(StreamTest, RepeatedFrameGoesOutEightAtOnceWithOneTimeTag) {
  StreamFixture f({64});
  f.packets[0]->setTimeTagOffset(8);
  f.stream.setFrameInterval(nanoseconds(100));
  f.stream.setNumberOfPackets(1000);
  f.start(kT);
  EXPECT_EQ(1u, f.pass(kT));
  EXPECT_EQ(8u, f.pass(kT + 800));  // frames due at 100..800: eight
  const auto& sent = f.tx.interface.mSent;
  ASSERT_EQ(2u, sent.size());
  EXPECT_TRUE(sent[1].eight);
  // The time tag sits 8 bytes from the end, at byte 56, and holds the pass time in units of 10 ns,
  // (kT + 800) / 10. One value serves all eight copies.
  EXPECT_EQ(static_cast<uint64_t>((kT + 800) / 10), PacketTagFormat::ReadTimeTag(&sent[1].bytes[56]));
  // Totals still count nine frames, one plus eight.
  EXPECT_EQ(9u, f.stream.getTotal().mPackets);
  EXPECT_EQ(9u, f.tx.snapshot.mFrames);
}

// The offset counts from the frame end: offset 10 in a 100-byte frame puts the 8-byte tag at bytes
// 90 to 97.
TEST(StreamTest, SequenceTagCountsFromTheFrameEnd) {
  StreamFixture f({100});
  f.packets[0]->setSequenceTagOffset(10);
  f.stream.setFrameInterval(microseconds(1));
  f.start(kT);
  for (int i = 0; i < 3; ++i) f.pass(kT + i * kUs);
  const auto& sent = f.tx.interface.mSent;
  ASSERT_EQ(3u, sent.size());
  for (uint64_t i = 0; i < 3; ++i) {
    // 99 marks the counter, so the check shows that the read wrote it.
    uint64_t counter = 99;
    EXPECT_TRUE(PacketTagFormat::ReadSequenceTag(&sent[i].bytes[90], counter));
    EXPECT_EQ(i, counter);
  }
  EXPECT_EQ((Bytes{0xFF, 0xFF, 0, 0, 0, 0, 0, 0}), Bytes(sent[0].bytes.begin() + 90, sent[0].bytes.end() - 2));
  // Because a sequence tag makes frames differ, the stream refuses repeat transmission.
  EXPECT_FALSE(f.stream.isRepeatTransmissionAllowed());
  // Setting a tag offset again restarts the numbering.
  {
    TxLock lock(f.tx.flag);
    f.stream.stop(lock);
  }
  // Setting a tag offset while stopped makes the next start number the frames from zero again.
  f.packets[0]->setTimeTagOffset(30);
  f.start(kT + kMs);
  f.pass(kT + kMs);
  uint64_t counter = 99;
  EXPECT_TRUE(PacketTagFormat::ReadSequenceTag(&sent.back().bytes[90], counter));
  EXPECT_EQ(0u, counter);
}

// The sequence tag carries only the low 48 bits, big-endian, in its last six bytes. The time tag
// is the whole 64-bit value, little-endian. One flipped bit makes the sequence read fail.
TEST(PacketTagFormatTest, ByteExamples) {
  uint8_t tag[8];
  PacketTagFormat::WriteSequenceTag(tag, 0x123456789ABCull);
  EXPECT_EQ((Bytes{0xFC, 0x96, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}), Bytes(tag, tag + 8));
  PacketTagFormat::WriteSequenceTag(tag, 0xFFFF000000000000ull);  // only 48 bits are carried
  EXPECT_EQ((Bytes{0xFF, 0xFF, 0, 0, 0, 0, 0, 0}), Bytes(tag, tag + 8));
  PacketTagFormat::WriteTimeTag(tag, 0x0102030405060708ull);
  EXPECT_EQ((Bytes{8, 7, 6, 5, 4, 3, 2, 1}), Bytes(tag, tag + 8));
  uint64_t counter;
  tag[0] ^= 1;
  EXPECT_FALSE(PacketTagFormat::ReadSequenceTag(tag, counter));
}

TEST(StreamTest, StartChecksFramesAndRefusesConfigurationWhileRunning) {
  struct Case {
    size_t size;
    bool tooSmall;
    bool tooBig;
  };
  // Sizes 60 to 8192 start; 59 and 8193 throw the matching exception with the size, and the stream
  // stays Idle.
  for (const Case& c : {Case{59, true, false}, Case{60, false, false}, Case{8192, false, false},
                        Case{8193, false, true}}) {
    SCOPED_TRACE(c.size);
    StreamFixture f({c.size});
    try {
      f.start(kT);
      EXPECT_FALSE(c.tooSmall || c.tooBig);
      // A running stream refuses configuration changes.
      EXPECT_THROW(f.stream.setFrameInterval(milliseconds(2)), Stream::ConfigAttemptedDuringRun);
    } catch (const Stream::FrameTooSmall& e) {
      EXPECT_TRUE(c.tooSmall);
      EXPECT_EQ(c.size, e.getSize());
      EXPECT_STREQ("Stream.FrameTooSmall", e.what());
    } catch (const Stream::FrameTooBig& e) {
      EXPECT_TRUE(c.tooBig);
      EXPECT_EQ(c.size, e.getSize());
    }
    if (c.tooSmall || c.tooBig) { EXPECT_EQ(Stream::State::Idle, f.stream.getState()); }
  }
  Stream empty;
  SpinFlag flag;
  TxLock lock(flag);
  // A stream without templates cannot start, and a zero frame interval is refused before any
  // start.
  EXPECT_THROW(empty.start(lock, ManualTransmit::At(kT)), Stream::PacketRequired);
  EXPECT_THROW(empty.setFrameInterval(nanoseconds(0)), Stream::InvalidFrameInterval);
}

// Start recomputes the checksums marked dirty, so the IPv4 header at bytes 14 to 33 folds to
// 0xFFFF.
TEST(StreamTest, StartBringsChecksumsUpToDate) {
  StreamFixture f({100});
  TxPacket& frame = f.packets[0]->getTxPacket();
  frame.setEnabledOffloadFlags(OffloadFlags_IPv4Checksum);  // UDP checksum left as given
  frame.markDirty(OffloadFlags_IPv4Checksum | OffloadFlags_L4Checksum);
  f.start(kT);
  // Both dirty flags are cleared, the L4 one too, although only the IPv4 offload is enabled.
  EXPECT_EQ(OffloadFlags_None, frame.getDirtyOffloadFlags());
  EXPECT_EQ(0xFFFFu, FoldedSum(frame.getData() + 14, 20));
}

// The frames of a run adjust the checksums for the bytes they change, so the template's must be
// right before the first: also when it was given with zeros and never marked changed.
TEST(StreamTest, FramesWithModifierAndTagsCarryCorrectChecksumsFromTheFirst) {
  StreamFixture f({100});
  StreamPacket& packet = *f.packets[0];
  TxPacket& frame = packet.getTxPacket();
  uint8_t* data = frame.getData();
  data[24] = data[25] = data[40] = data[41] = 0;  // both checksums zero, as a client may give them
  frame.setEnabledOffloadFlags(OffloadFlags_IPv4Checksum | OffloadFlags_L4Checksum);
  FieldModifier identification;
  // The IPv4 identification field, bytes 18 and 19, counts up from 100 by one per frame.
  identification.mOffset = 18;
  identification.mLength = 2;
  identification.mCurrent = identification.mMinimum = 100;
  identification.mMaximum = 0xFFFF;
  identification.mStep = 1;
  packet.addFieldModifier(identification);
  // Both tags lie in the UDP payload of the 100-byte frame, 16 and 8 bytes from its end, so each
  // changes what the UDP checksum covers.
  packet.setTimeTagOffset(16);
  packet.setSequenceTagOffset(8);
  f.stream.setFrameInterval(microseconds(1));
  f.start(kT);
  for (int i = 0; i < 4; ++i) f.pass(kT + i * kUs);
  const auto& sent = f.tx.interface.mSent;
  ASSERT_EQ(4u, sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    const Bytes& b = sent[i].bytes;
    SCOPED_TRACE(i);
    EXPECT_EQ(100 + i, Read16(&b[18]));
    EXPECT_EQ(0xFFFFu, FoldedSum(&b[14], 20));
    // UDP pseudo header: the addresses at bytes 26 to 33, protocol 17 and the UDP length (frame
    // size minus 34). Summed with the segment, it must fold to 0xFFFF.
    const uint32_t pseudo = FoldedSum(&b[26], 8) + 17 + (b.size() - 34);
    EXPECT_EQ(0xFFFFu, FoldedSum(&b[34], b.size() - 34, pseudo));
  }
}

// A modifier removed while the stream runs leaves the field as last written; the other goes on
// and the checksums stay right.
TEST(StreamTest, ModifierRemovedDuringTheRunLeavesTheOthersAndTheChecksumsRight) {
  StreamFixture f({100});
  StreamPacket& packet = *f.packets[0];
  packet.getTxPacket().setEnabledOffloadFlags(OffloadFlags_IPv4Checksum | OffloadFlags_L4Checksum);
  FieldModifier identification, port;
  for (auto* m : {&identification, &port}) {
    m->mLength = 2;
    m->mCurrent = m->mMinimum = 100;
    m->mMaximum = 0xFFFF;
    m->mStep = 1;
  }
  // The identification field at byte 18, and the UDP source port at byte 34.
  identification.mOffset = 18;
  port.mOffset = 34;
  packet.addFieldModifier(identification);
  packet.addFieldModifier(port);
  f.stream.setFrameInterval(microseconds(1));
  f.start(kT);
  f.pass(kT);
  f.pass(kT + kUs);
  {
    TxLock lock(f.tx.flag);
    // Removed under the per-pass lock after two frames, so identification keeps 101 from the
    // second frame while the port goes on to 103.
    packet.removeFieldModifier(identification);
  }
  f.pass(kT + 2 * kUs);
  f.pass(kT + 3 * kUs);
  const auto& sent = f.tx.interface.mSent;
  ASSERT_EQ(4u, sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    const Bytes& b = sent[i].bytes;
    SCOPED_TRACE(i);
    EXPECT_EQ(std::min<size_t>(100 + i, 101), Read16(&b[18]));
    EXPECT_EQ(100 + i, Read16(&b[34]));
    EXPECT_EQ(0xFFFFu, FoldedSum(&b[14], 20));
    const uint32_t pseudo = FoldedSum(&b[26], 8) + 17 + (b.size() - 34);
    EXPECT_EQ(0xFFFFu, FoldedSum(&b[34], b.size() - 34, pseudo));
  }
}

// A 100-byte frame every microsecond is 124 wire bytes per microsecond, 0.992 Gbit/s. With true,
// each frame counts 4 bytes more, 128, giving 1.024. A stream without templates allocates nothing.
TEST(StreamTest, BandwidthAllocation) {
  StreamFixture f({100});
  f.stream.setFrameInterval(microseconds(1));
  EXPECT_DOUBLE_EQ(0.992, f.stream.calculateBandwidthAllocation(false));
  EXPECT_DOUBLE_EQ(1.024, f.stream.calculateBandwidthAllocation(true));
  Stream none;
  EXPECT_EQ(0.0, none.calculateBandwidthAllocation(false));
}

TEST(StreamTest, WindowsCloseIntoHistories) {
  StreamFixture f({100});
  f.stream.setFrameInterval(microseconds(100));
  f.stream.setSnapshotInterval(milliseconds(1));
  f.stream.setHistoryCapacity(2);
  const int64_t start = kT + 250 * kUs;  // inside the window [kT, kT + 1 ms)
  f.start(start);
  // Windows are 1 ms long and aligned at kT. Frames at 250, 350, … 950 µs put eight in the first
  // window and ten in each of the next two. The passes run until the window ending at kT + 3 ms
  // closes.
  for (int64_t t = start; t < kT + 3 * kMs + 50 * kUs; t += 50 * kUs) f.pass(t);
  const auto& windows = f.stream.getWindowHistory();
  ASSERT_EQ(2u, windows.size());  // three closed, the oldest dropped
  // A window's timestamp is its start; with capacity 2, the first closed window was dropped.
  EXPECT_EQ(kT + kMs, windows[0].mTimestamp);
  EXPECT_EQ(10u, windows[0].mPackets);
  EXPECT_EQ(10u, windows[1].mPackets);
  // The total history keeps running totals: 18 after the second window and 28 after the third.
  EXPECT_EQ(18u + 10u, f.stream.getTotalHistory()[1].mPackets);  // 8 in the first window
  EXPECT_EQ(kT + 3 * kMs, f.stream.getWindow().mTimestamp);
}

// One case: the modifier's start and bounds, and the values written by successive applies.
struct FieldCase {
  const char* name;
  int64_t current, minimum, maximum, step;
  std::vector<uint16_t> written;
};

// Each apply writes the value and then steps it. Passing the maximum wraps to the minimum and
// passing the minimum wraps to the maximum; with step 10, 5 + 10 passes 7 and lands on 5 again.
// Bytes 19 and 22 show that only bytes 20 and 21 change.
TEST(FieldModifierTest, StepsWrapAtTheBounds) {
  const FieldCase cases[] = {
      {"up", 5, 5, 7, 1, {5, 6, 7, 5}},
      {"down", 7, 5, 7, -1, {7, 6, 5, 7}},
      {"still", 6, 5, 7, 0, {6, 6, 6}},
      {"big step", 5, 5, 7, 10, {5, 5, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FieldModifier m;
    m.mCurrent = c.current;
    m.mMinimum = c.minimum;
    m.mMaximum = c.maximum;
    m.mStep = c.step;
    m.mOffset = 20;
    m.mLength = 2;
    Bytes frame(60, 0xEE);
    for (uint16_t expected : c.written) {
      m.apply(frame.data(), 60);
      EXPECT_EQ(expected, Read16(&frame[20]));
    }
    EXPECT_EQ(0xEE, frame[19]);
    EXPECT_EQ(0xEE, frame[22]);
  }
}

// getNext returns the current value, then steps. INT64_MAX − 1 + 5 would overflow int64, and it
// wraps to the minimum instead; the same happens downward from INT64_MIN + 1.
TEST(FieldModifierTest, NeverOverflowsNearTheLimits) {
  FieldModifier m;
  m.mMinimum = INT64_MIN;
  m.mMaximum = INT64_MAX;
  m.mCurrent = INT64_MAX - 1;
  m.mStep = 5;
  EXPECT_EQ(INT64_MAX - 1, m.getNext());
  EXPECT_EQ(INT64_MIN, m.getNext());
  m.mCurrent = INT64_MIN + 1;
  m.mStep = -5;
  m.getNext();
  EXPECT_EQ(INT64_MAX, m.getNext());
}

// A run of frames takes a stepping modifier's values from its Stepper: the same as getNext,
// wrapping up and down, standing still, with a step too big for the range or one whose limit
// lies beyond the 64-bit range, and from a current value outside the range.
TEST(FieldModifierTest, StepperGivesTheValuesOfGetNext) {
  struct StepperCase {
    int64_t current, minimum, maximum, step;
  };
  const StepperCase cases[] = {
      {5, 5, 7, 1},
      {7, 5, 7, -1},
      {6, 5, 7, 0},
      {5, 5, 7, 10},
      {1000, 1000, 1010, 3},
      {1000, 1000, 1010, -4},
      {INT64_MAX - 1, INT64_MIN, INT64_MAX, 5},
      {INT64_MIN + 1, INT64_MIN, INT64_MAX, -5},
      {INT64_MIN, INT64_MIN, INT64_MIN + 5, 10},
      {INT64_MAX, INT64_MAX - 5, INT64_MAX, -10},
      {3, 5, 7, 1},
      {9, 5, 7, -1},
  };
  // The stepper is built from the modifier before either advances. For each case, its first 40
  // values and its final current value must match the modifier's getNext.
  for (const StepperCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.current) + " in [" + std::to_string(c.minimum) + ", " +
                 std::to_string(c.maximum) + "] by " + std::to_string(c.step));
    FieldModifier m;
    m.mCurrent = c.current;
    m.mMinimum = c.minimum;
    m.mMaximum = c.maximum;
    m.mStep = c.step;
    FieldModifier::Stepper stepper(m);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(m.getNext(), stepper.next()) << "value " << i;
    EXPECT_EQ(m.mCurrent, stepper.current);
  }
}

// The buffer holds 64 bytes but the frame length is 60. A 4-byte field at 58 keeps only its two
// low-order bytes, 0x33 and 0x44, and byte 60 stays zero.
TEST(FieldModifierTest, CutAtTheFrameEndOrSkippedBeyondIt) {
  FieldModifier m;
  m.mCurrent = 0x11223344;
  m.mMaximum = 0x7FFFFFFF;
  m.mStep = 1;
  m.mOffset = 58;
  m.mLength = 4;
  Bytes frame(64, 0);
  m.apply(frame.data(), 60);
  EXPECT_EQ(0x33, frame[58]);
  EXPECT_EQ(0x44, frame[59]);
  EXPECT_EQ(0, frame[60]);
  // A field starting past the frame end is skipped without stepping, so the value stays 0x11223345
  // from the first apply. A 9-byte field is skipped too, even at offset 0.
  m.mOffset = 61;
  m.apply(frame.data(), 60);
  EXPECT_EQ(0x11223345, m.mCurrent);  // kept
  m.mOffset = 0;
  m.mLength = 9;
  m.apply(frame.data(), 60);
  EXPECT_EQ(0x11223345, m.mCurrent);
}

// Sizes from a fixed list, in turn.
class ListSizeModifier : public SizeModifier {
 public:
  explicit ListSizeModifier(std::vector<uint16_t> sizes) : mSizes(std::move(sizes)) {}
  // Cycles through the list. The average is fixed at 100 whatever the sizes, and it sets the
  // expected average frame size below: 100 + 24 = 124.
  uint16_t getNextSize() override { return mSizes[mNext++ % mSizes.size()]; }
  uint16_t getMinSize() const override { return *std::min_element(mSizes.begin(), mSizes.end()); }
  uint16_t getMaxSize() const override { return *std::max_element(mSizes.begin(), mSizes.end()); }
  uint16_t getAverageSize() const override { return 100; }

 private:
  std::vector<uint16_t> mSizes;
  size_t mNext = 0;
};

TEST(StreamPacketTest, SizeModifierWithLengthCorrections) {
  StreamFixture f({100});
  StreamPacket& packet = *f.packets[0];
  packet.setEnabledLengthCorrections(StreamPacket::Layer3Length | StreamPacket::Layer4Length);
  packet.getTxPacket().setEnabledOffloadFlags(OffloadFlags_IPv4Checksum | OffloadFlags_L4Checksum);
  // 20 and 30 lie below the UDP header's end (offset 34 + 8): those frames keep
  // their length fields instead of getting wrapped-around lengths.
  packet.setSizeModifier(std::make_unique<ListSizeModifier>(std::vector<uint16_t>{200, 20, 30, 8192, 64}));
  f.stream.setFrameInterval(microseconds(1));
  EXPECT_EQ(124.0, f.stream.calculateAverageFrameSize(false));
  f.start(kT);
  for (int i = 0; i < 5; ++i) f.pass(kT + i * kUs);
  const auto& sent = f.tx.interface.mSent;
  ASSERT_EQ(5u, sent.size());
  // Frames of 200, 8192 and 64 bytes get the IPv4 total length size − 14 and the UDP length size −
  // 34, and the IPv4 checksum stays right.
  for (size_t i : {0u, 3u, 4u}) {
    const Bytes& b = sent[i].bytes;
    SCOPED_TRACE(b.size());
    EXPECT_EQ(b.size() - 14, Read16(&b[16]));
    EXPECT_EQ(b.size() - 34, Read16(&b[38]));
    EXPECT_EQ(0xFFFFu, FoldedSum(&b[14], 20));
  }
  EXPECT_EQ(20u, sent[1].bytes.size());
  EXPECT_EQ(30u, sent[2].bytes.size());
  // The histogram is indexed by frame size and counts each frame sent.
  EXPECT_EQ(1u, packet.getSizeHistogram()[200]);
  EXPECT_EQ(1u, packet.getSizeHistogram()[20]);
  EXPECT_EQ(StreamPacket::kHistogramSize, packet.getSizeHistogram().size());
}

TEST(StreamPacketTest, TagsThatDoNotFitAreLeftOut) {
  StreamFixture f({100});
  StreamPacket& packet = *f.packets[0];
  // Sizes alternate 60 and 200. The tag at 150 from the end fits only the 200-byte frame, where it
  // lands at byte 50.
  packet.setSizeModifier(std::make_unique<ListSizeModifier>(std::vector<uint16_t>{60, 200}));
  packet.setSequenceTagOffset(150);
  f.stream.setFrameInterval(microseconds(1));
  f.start(kT);
  f.pass(kT);
  f.pass(kT + kUs);
  const auto& sent = f.tx.interface.mSent;
  ASSERT_EQ(2u, sent.size());
  uint64_t counter = 99;
  EXPECT_TRUE(PacketTagFormat::ReadSequenceTag(&sent[1].bytes[50], counter));
  EXPECT_EQ(0u, counter);  // the 60-byte frame carried no tag and used no number
}

// Keeps every window a template closes.
struct WindowListener : StreamPacket::Listener {
  void onSnapshotCreated(TxLock&, const BasicSnapshot& window) override { windows.push_back(window); }
  std::vector<BasicSnapshot> windows;
};

TEST(StreamPacketTest, TemplateWindowsReachTheListener) {
  StreamFixture f({100});
  WindowListener listener;
  f.packets[0]->setListener(&listener);
  {
    TxLock lock(f.tx.flag);
    EXPECT_THROW(f.packets[0]->setSnapshotInterval(lock, nanoseconds(0), ManualTransmit::At(kT)),
                 StreamPacket::InvalidSnapshotInterval);
    // Set at kT + 10, the 1 ms window aligns down to kT.
    f.packets[0]->setSnapshotInterval(lock, milliseconds(1), ManualTransmit::At(kT + 10));
  }
  f.stream.setFrameInterval(microseconds(250));
  f.start(kT + 10);
  // Passes run at kT + 10 ns and every 250 µs after it, so four frames fall in [kT, kT + 1 ms).
  // The last pass, at kT + 1.75 ms + 10 ns, leaves the second window open, so only one window
  // reaches the listener.
  for (int64_t t = kT + 10; t < kT + 2 * kMs + 10; t += 250 * kUs) f.pass(t);
  ASSERT_EQ(1u, listener.windows.size());
  EXPECT_EQ(kT, listener.windows[0].mTimestamp);
  EXPECT_EQ(4u, listener.windows[0].mPackets);
}

}  // namespace
}  // namespace Calverin
