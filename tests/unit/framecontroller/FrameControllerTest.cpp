/*
 * Exercises FrameController, the per-frame configuration object of a stream, against the
 * StreamPacket and TxPacket it drives, using the FrameTestBed fixture with one stream on a
 * software port pair. The tests cover creation and destruction, template bytes and their size
 * limits, placement and writing of the time and sequence tags, length and checksum corrections,
 * refusals while the stream runs, size modifiers and snapshot settings. Most checks change
 * something through the controller and then read the result back from the controller or from the
 * packet as Build would send it. Reading it back this way shows that a refused call left the
 * earlier state in place.
 */
#include "FrameTestBed.h"

#include <Calverin/Engine/PacketTagFormat.h>
#include <Calverin/Engine/PacketTags.h>
#include <Calverin/Engine/Stream.h>

#include <thread>

namespace Calverin {
namespace Testing {
namespace {

namespace C = Communication;

using FrameControllerTest = FrameTestBed;

TEST_F(FrameControllerTest, NewFrameDefaultsAndItsPlaceInTheStream) {
  // Create registers the frame's packet with the stream at once, so the stream holds exactly that
  // packet even before any bytes are set.
  FrameController& frame = FrameController::Create(*mStream);
  EXPECT_EQ(1u, mStream->getStream().getPackets().size());
  EXPECT_EQ(&frame.getStreamPacket(), mStream->getStream().getPackets().front());
  EXPECT_EQ(0u, frame.getStreamPacket().getTxPacket().getSize());
  EXPECT_FALSE(frame.isLayer3LengthCorrectionEnabled());
  EXPECT_FALSE(frame.isLayer3ChecksumCorrectionEnabled());
  EXPECT_FALSE(frame.isLayer4LengthCorrectionEnabled());
  EXPECT_FALSE(frame.isLayer4ChecksumCorrectionEnabled());
  // Tag offsets count back from the frame end. With both tags disabled, each one reports the
  // automatic place of 8, which is the last eight bytes.
  EXPECT_EQ(8, frame.getTimeTagOffset());
  EXPECT_EQ(8, frame.getSequenceTagOffset());
  EXPECT_EQ(0u, frame.getStreamPacket().getFeatures());
  // The default snapshot interval is one second in nanoseconds, and the ring keeps six closed
  // windows.
  EXPECT_EQ(1000000000, frame.getSnapshotInterval());
  EXPECT_EQ(6u, frame.getSnapshotBufferLength());
  EXPECT_EQ(0u, frame.getStreamPacket().getSizeModifier() == nullptr ? 0u : 1u);
  // A stream with only an empty frame cannot start.
  EXPECT_THROW(mStream->start(), Stream::FrameTooSmall);
  // Destroying the frame takes its packet out of the stream's list, which leaves the list empty.
  frame.destroy();
  EXPECT_TRUE(mStream->getStream().getPackets().empty());
}

TEST_F(FrameControllerTest, BytesAreCheckedForSizeBeforeTheyReplaceTheTemplate) {
  FrameController& frame = makeFrame(100);
  // The upper bound for template bytes is the port's maximum frame size, capped at 65535.
  const uint32_t maximum = std::min<uint32_t>(mStream->getFlowvanePort().getMaximumFrameSize(), 65535);
  // 59 is one byte below the 60-byte minimum, and maximum + 1 is one byte above the bound. Neither
  // call replaces the 100-byte template.
  EXPECT_EQ("Frame should be at least 60 bytes", FailureOf<C::FrameTooSmall>([&] { frame.setBytes(UdpFrame(59)); }));
  EXPECT_EQ("The frame is too large", FailureOf<C::BadFrameLength>([&] { frame.setBytes(UdpFrame(maximum + 1)); }));
  EXPECT_EQ(100u, frame.getStreamPacket().getTxPacket().getSize());  // kept
  frame.setBytes(UdpFrame(60));
  EXPECT_EQ(60u, frame.getStreamPacket().getTxPacket().getSize());
  frame.setBytes(UdpFrame(maximum));
  EXPECT_EQ(maximum, frame.getStreamPacket().getTxPacket().getSize());
  // Above what a stream sends: accepted here, refused by the start.
  EXPECT_THROW(mStream->start(), Stream::FrameTooBig);
  // Even after the start was refused, the template can still be replaced, and the packet info of
  // the new bytes reports UDP.
  frame.setBytes(UdpFrame(9000 > maximum ? maximum : 8192));
  EXPECT_TRUE(frame.getStreamPacket().getTxPacket().getPacketInfo().isUDP());
}

// One tag-placement scenario: the two switches, the manual offsets to set, the offsets the
// TxPacket uses and the offsets the controller reports.
struct TagCase {
  const char* name;
  // -1: leave automatic; 0: disabled
  bool timeOn, sequenceOn;
  int timeManual, sequenceManual;
  int timeSent, sequenceSent;  // effective positions, 0 for none
  // These are what the controller's getters return. An automatic tag reports the place it would
  // take even while it is disabled.
  int timeReported, sequenceReported;
};

// Tags are 8 bytes wide, counted back from the end. An automatic tag takes offset 8 unless the
// other tag covers those bytes; then it sits 8 beyond that tag. For example, time at 10 spans
// bytes 10 to 2 from the end, so sequence goes to 18, while time at 16 leaves the last 8 free. A
// disabled tag reserves no room, but the other tag's reported automatic offset still moves past
// it, as with 17 after a manual sequence at 9.
TEST_F(FrameControllerTest, TagPositionsFollowEachOther) {
  const TagCase cases[] = {
      {"both automatic", true, true, -1, -1, 8, 16, 8, 16},
      {"time manual in the last 16", true, true, 10, -1, 10, 18, 10, 18},
      {"time manual at 16", true, true, 16, -1, 16, 8, 16, 8},
      {"sequence manual in the last 16", true, true, -1, 12, 20, 12, 20, 12},
      {"sequence manual far away", true, true, -1, 40, 8, 40, 8, 40},
      {"only sequence, automatic", false, true, -1, -1, 0, 8, 8, 8},
      {"only time, sequence manual elsewhere", true, false, -1, 9, 8, 0, 8, 9},
      {"disabled time before a manual sequence", false, true, -1, 9, 0, 9, 17, 9},
      {"both manual apart", true, true, 8, 16, 8, 16, 8, 16},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.name);
    FrameController& frame = makeFrame(100);
    // Only positive values are set as manual offsets. Positions are set before the switches are
    // turned on, so the placement is resolved at the moment each tag is enabled.
    if (c.timeManual > 0) frame.setTimeTagOffset(c.timeManual);
    if (c.sequenceManual > 0) frame.setSequenceTagOffset(c.sequenceManual);
    frame.setTimeTagEnabled(c.timeOn);
    frame.setSequenceTagEnabled(c.sequenceOn);
    const TxPacket& tx = frame.getStreamPacket().getTxPacket();
    EXPECT_EQ(c.timeSent, tx.getTimeTagOffset());
    EXPECT_EQ(c.sequenceSent, tx.getSequenceTagOffset());
    EXPECT_EQ(c.timeReported, frame.getTimeTagOffset());
    EXPECT_EQ(c.sequenceReported, frame.getSequenceTagOffset());
    // Destroying each frame means every case starts with a stream that holds only its own frame.
    frame.destroy();
  }
}

TEST_F(FrameControllerTest, TagPositionRefusalsLeaveTheTagsAsTheyWere) {
  FrameController& frame = makeFrame(100);
  // Valid offsets run from 8 to 511. A tag at 7 would reach past the frame end, 512 is one past
  // the top, and -1 and 0 are refused as well.
  for (int bad : {7, 512, -1, 0}) {
    EXPECT_THROW(frame.setTimeTagOffset(bad), PacketTags::InvalidTagPosition) << bad;
    EXPECT_THROW(frame.setSequenceTagOffset(bad), PacketTags::InvalidTagPosition) << bad;
  }
  frame.setTimeTagOffset(511);
  frame.setTimeTagOffset(8);
  frame.setSequenceTagEnabled(true);
  frame.setTimeTagEnabled(true);
  frame.setSequenceTagOffset(20);
  // The sequence tag at 20 covers bytes 20 to 12 from the end. Time at 24 would cover 24 to 16 and
  // overlap it, and sequence at 15 would overlap time at 8. Each refusal keeps the old offset.
  EXPECT_THROW(frame.setTimeTagOffset(24), PacketTags::ConflictingTags);
  EXPECT_EQ(8, frame.getTimeTagOffset());
  EXPECT_THROW(frame.setSequenceTagOffset(15), PacketTags::ConflictingTags);
  EXPECT_EQ(20, frame.getSequenceTagOffset());
  // Time at 28 covers bytes 28 to 20, which only touches the sequence tag, so it is accepted.
  frame.setTimeTagOffset(28);
  EXPECT_EQ(28, frame.getStreamPacket().getTxPacket().getTimeTagOffset());
  // A conflicting place is taken while the other tag is off; switching it on is refused.
  frame.setTimeTagEnabled(false);
  frame.setTimeTagOffset(24);
  EXPECT_THROW(frame.setTimeTagEnabled(true), PacketTags::ConflictingTags);
  // The refused enable leaves the time tag unsent, so its TxPacket offset is 0.
  EXPECT_EQ(0, frame.getStreamPacket().getTxPacket().getTimeTagOffset());
  // Going back to automatic puts time at 8, which the sequence tag at 20 leaves free.
  frame.setAutomaticTimeTagOffset();
  EXPECT_EQ(8, frame.getTimeTagOffset());
  frame.setTimeTagEnabled(true);
  EXPECT_EQ(8, frame.getStreamPacket().getTxPacket().getTimeTagOffset());
}

TEST_F(FrameControllerTest, TagsAreWrittenWhereTheyArePlacedAndSwitchingOffRestoresTheBytes) {
  FrameController& frame = makeFrame(100);
  const Bytes original = UdpFrame(100);
  frame.setTimeTagEnabled(true);
  frame.setSequenceTagEnabled(true);
  Bytes sent;
  // Each Build advances the sequence count starting from 0. counter starts at 99, so a read that
  // writes nothing fails the comparison.
  for (uint64_t n = 0; n < 3; ++n) {
    sent = Build(frame, 123456789);
    uint64_t counter = 99;
    EXPECT_TRUE(PacketTagFormat::ReadSequenceTag(&sent[100 - 16], counter));
    EXPECT_EQ(n, counter);
  }
  // The time tag holds the build time divided by ten, truncated: 123456789 becomes 12345678.
  EXPECT_EQ(12345678u, PacketTagFormat::ReadTimeTag(&sent[100 - 8]));
  // Any tag change restarts the sequence; the sequence tag moves to the end.
  frame.setTimeTagOffset(30);
  sent = Build(frame);
  uint64_t counter = 99;
  // With time moved to 30, the last eight bytes are free, so the sequence tag now sits at 8 and
  // its count has restarted at 0.
  EXPECT_TRUE(PacketTagFormat::ReadSequenceTag(&sent[100 - 8], counter));
  EXPECT_EQ(0u, counter);
  frame.setTimeTagEnabled(false);
  frame.setSequenceTagEnabled(false);
  // With both tags off, the built frame equals the untagged template, so no tag bytes remain.
  EXPECT_EQ(original, Build(frame));
}

TEST_F(FrameControllerTest, CorrectionSwitches) {
  FrameController& frame = makeFrame(100);
  StreamPacket& packet = frame.getStreamPacket();
  frame.setLayer3LengthCorrectionEnabled(true);
  frame.setLayer4LengthCorrectionEnabled(true);
  // Length corrections are recorded as pending flags on the packet, not as offload flags.
  EXPECT_EQ(StreamPacket::Layer3Length | StreamPacket::Layer4Length, packet.getPendingLengthCorrections());
  const Bytes sent = Build(frame);
  // Build fills both length fields from the 100-byte frame size.
  EXPECT_EQ(86, sent[16] * 256 + sent[17]);  // IPv4 total length
  EXPECT_EQ(66, sent[38] * 256 + sent[39]);  // UDP length
  frame.setLayer3LengthCorrectionEnabled(false);
  EXPECT_FALSE(frame.isLayer3LengthCorrectionEnabled());
  EXPECT_TRUE(frame.isLayer4LengthCorrectionEnabled());
  frame.setLayer3ChecksumCorrectionEnabled(true);
  frame.setLayer4ChecksumCorrectionEnabled(true);
  // Checksum corrections become offload flags on the TxPacket.
  EXPECT_EQ(OffloadFlags_IPv4Checksum | OffloadFlags_L4Checksum, packet.getTxPacket().getEnabledOffloadFlags());
  // Each switch is independent: clearing one leaves the other as it was.
  frame.setLayer4ChecksumCorrectionEnabled(false);
  EXPECT_TRUE(frame.isLayer3ChecksumCorrectionEnabled());
  EXPECT_FALSE(frame.isLayer4ChecksumCorrectionEnabled());
}

TEST_F(FrameControllerTest, ARunningStreamRefusesConfigurationButNotPositionsOrCounters) {
  FrameController& frame = makeFrame(100);
  mStream->setInterframeGap(std::chrono::milliseconds(1));
  mStream->start();
  // Each call here changes configuration and must throw ConfigAttemptedDuringRun. Creating a
  // second frame counts as configuration too.
  const std::function<void()> refused[] = {
      [&] { frame.setBytes(UdpFrame(80)); },
      [&] { frame.setLayer3LengthCorrectionEnabled(true); },
      [&] { frame.setLayer3ChecksumCorrectionEnabled(true); },
      [&] { frame.setLayer4LengthCorrectionEnabled(true); },
      [&] { frame.setLayer4ChecksumCorrectionEnabled(true); },
      [&] { frame.setTimeTagEnabled(true); },
      [&] { frame.setSequenceTagEnabled(true); },
      [&] { frame.setGrowingSizeModifier(60, 100, 1, 1); },
      [&] { frame.setRandomSizeModifier(60, 100); },
      [&] { FrameController::Create(*mStream); },
  };
  for (const auto& f : refused) EXPECT_THROW(f(), Stream::ConfigAttemptedDuringRun);
  // None of the refused calls changed anything: there is still one frame of 100 bytes with no
  // correction.
  EXPECT_EQ(1u, mStream->getStream().getPackets().size());
  EXPECT_EQ(100u, frame.getStreamPacket().getTxPacket().getSize());
  EXPECT_FALSE(frame.isLayer3LengthCorrectionEnabled());
  // Tag offsets, snapshot settings and counter clearing remain allowed while the stream runs.
  frame.setTimeTagOffset(40);
  frame.setAutomaticSequenceTagOffset();
  frame.setSnapshotInterval(std::chrono::milliseconds(100));
  frame.setSnapshotBufferLength(3);
  frame.clearCounters();
  // Destroying a frame of a running stream stops the stream.
  frame.destroy();
  EXPECT_FALSE(mStream->isRunning());
  EXPECT_TRUE(mStream->getStream().getPackets().empty());
}

TEST_F(FrameControllerTest, SizeModifierRefusalsInOrderKeepThePreviousModifier) {
  FrameController& frame = makeFrame(100);
  frame.setGrowingSizeModifier(60, 100, 20, 1);
  // Comparing this pointer after each refusal shows that the installed modifier was not replaced.
  const SizeModifier* installed = frame.getStreamPacket().getSizeModifier();
  // Each case expects the error name as the last entry of the exception's first detail and the
  // message as its second. The minimum must be below the maximum, so 60-60, 50-40 and
  // 4294967295-100 are range errors. 59 is under the 60-byte floor and 8193 is over the 8192
  // limit, and each of those values is named in its message.
  struct Case {
    uint32_t minimum, maximum;
    const char* error;
    std::string message;
  } cases[] = {
      {60, 60, "InvalidRangeBoundaries", ""},
      {50, 40, "InvalidRangeBoundaries", ""},
      {59, 100, "FrameTooSmall", "59"},
      {60, 8193, "BadFrameLength", "8193"},
      {4294967295u, 100, "InvalidRangeBoundaries", ""},
  };
  for (const Case& c : cases) {
    // Growing and random modifiers check ranges in the same way.
    for (bool growing : {true, false}) {
      SCOPED_TRACE(std::to_string(c.minimum) + "-" + std::to_string(c.maximum) + (growing ? " growing" : " random"));
      try {
        growing ? frame.setGrowingSizeModifier(c.minimum, c.maximum, 1, 1)
                : frame.setRandomSizeModifier(c.minimum, c.maximum);
        ADD_FAILURE() << "accepted";
      } catch (const C::ConfigError& e) {
        EXPECT_EQ(c.error, std::get<0>(e.getDetails()).back());
        EXPECT_EQ(c.message, std::get<1>(e.getDetails()));
      }
      EXPECT_EQ(installed, frame.getStreamPacket().getSizeModifier());
    }
  }
  // A step of 0 would never leave the minimum.
  EXPECT_THROW(frame.setGrowingSizeModifier(60, 100, 0, 1), C::ConfigError);
  EXPECT_EQ(installed, frame.getStreamPacket().getSizeModifier());
  frame.setGrowingSizeModifier(60, 8192, 1, 1);
  frame.setRandomSizeModifier(60, 8192);
  // The random average is the midpoint of the bounds: (60 + 8192) / 2 = 4126.
  EXPECT_EQ(4126u, frame.getStreamPacket().getSizeModifier()->getAverageSize());
}

TEST_F(FrameControllerTest, SizeModifiedFramesKeepTheBytesSetAndZerosBeyond) {
  FrameController& frame = makeFrame(100);
  // A step of 40 gives sizes 60, 100 and 140, then starts again at 60.
  frame.setGrowingSizeModifier(60, 140, 40, 1);
  frame.setBytes(UdpFrame(80));  // new bytes keep the modifier's room
  const Bytes bytes = UdpFrame(80);
  // The first build is 60 bytes, which is the 80-byte template cut short.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 60), Build(frame));
  Bytes longer = bytes;
  longer.resize(100, 0);
  // The second build is 100 bytes: all 80 template bytes followed by 20 zero bytes.
  EXPECT_EQ(longer, Build(frame));
  EXPECT_EQ(140u, Build(frame).size());
  EXPECT_EQ(60u, Build(frame).size());
}

TEST_F(FrameControllerTest, SnapshotSettingsRefusals) {
  FrameController& frame = makeFrame(100);
  // The interval must be positive. 0 and -1 ns are refused, and the one-second default stays.
  for (long ns : {0L, -1L})
    EXPECT_EQ("InvalidSnapshotInterval",
              FailureOf<C::ConfigError>([&] { frame.setSnapshotInterval(std::chrono::nanoseconds(ns)); }));
  EXPECT_EQ(1000000000, frame.getSnapshotInterval());
  frame.setSnapshotInterval(std::chrono::nanoseconds(1));
  EXPECT_EQ(1, frame.getSnapshotInterval());
  // The buffer length must be between 0 and 1000000. 1000001 and -1 are refused, with the value in
  // the message, and the old length of 6 stays.
  for (long n : {1000001L, -1L})
    EXPECT_EQ("Invalid snapshot buffer length: " + std::to_string(n),
              FailureOf<C::ConfigError>([&] { frame.setSnapshotBufferLength(n); }));
  EXPECT_EQ(6u, frame.getSnapshotBufferLength());
  frame.setSnapshotBufferLength(1000000);
  EXPECT_EQ(1000000u, frame.getSnapshotBufferLength());
}

}  // namespace
}  // namespace Testing
}  // namespace Calverin
