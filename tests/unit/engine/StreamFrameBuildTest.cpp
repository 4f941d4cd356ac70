#include <Calverin/Engine/FieldModifier.h>
#include <Calverin/Engine/Stream.h>
#include <Calverin/Engine/StreamPacket.h>
#include <Calverin/Engine/TxBigLock.h>

#include "RecordingInterface.h"
#include "TestFrames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Calverin {
namespace {

using namespace Testing;

constexpr int64_t kT = 1700000000000000000;
constexpr uint8_t kBoth = OffloadFlags_IPv4Checksum | OffloadFlags_L4Checksum;

// Frames of the table. Lengths agree with the size; checksums are left 0 (start sums them
// when asked to keep them, else they go out as given).
Bytes Ipv4Frame(std::initializer_list<unsigned> etherTypes, uint8_t protocol, size_t size, unsigned ihl = 5) {
  Bytes b = Ethernet(false, etherTypes);
  const size_t l3 = b.size();
  AppendIPv4(b, protocol, ihl, static_cast<unsigned>(size - l3));
  const unsigned l4Length = static_cast<unsigned>(size - b.size());
  if (protocol == 17) AppendUDP(b, 1000, 2000, l4Length);
  if (protocol == 6) AppendTCP(b, 1000, 2000);
  if (protocol == 1) Append(b, {8, 0, 0x12, 0x34, 0, 1, 0, 1});  // echo request, checksum as given
  for (size_t i = b.size(); i < size; ++i) b.push_back(static_cast<uint8_t>(i * 7 + 3));
  return b;
}

Bytes Ipv6Frame(uint8_t nextHeader, size_t size) {
  Bytes b = Ethernet(false, {0x86DD});
  AppendIPv6(b, nextHeader, static_cast<unsigned>(size - 54));
  if (nextHeader == 17) AppendUDP(b, 1000, 2000, static_cast<unsigned>(size - 54));
  if (nextHeader == 6) AppendTCP(b, 1000, 2000);
  for (size_t i = b.size(); i < size; ++i) b.push_back(static_cast<uint8_t>(i * 11 + 1));
  return b;
}

// The frame as the table means it, written out plainly: the template, then each field in
// turn, the time tag, the sequence tag, and every enabled checksum summed over the result.
struct Reference {
  struct Field {
    unsigned offset, length;
    int64_t minimum, maximum, step;
  };

  Bytes frame;
  uint8_t checksums = 0;
  std::vector<FieldModifier> fields;  // their own copies: the values each frame takes
  unsigned timeTag = 0, sequenceTag = 0;
  uint64_t sequence = 0;

  Bytes build(int64_t now) {
    Bytes b = frame;
    const size_t size = b.size();
    for (FieldModifier& field : fields) {
      if (field.mOffset > size || field.mLength < 1 || field.mLength > 8) continue;
      const uint64_t value = static_cast<uint64_t>(field.getNext());
      const size_t n = std::min<size_t>(field.mLength, size - field.mOffset);
      for (size_t i = 0; i < n; ++i) b[field.mOffset + i] = static_cast<uint8_t>(value >> (8 * (n - 1 - i)));
    }
    if (timeTag >= 8 && timeTag <= size) {
      const uint64_t tag = static_cast<uint64_t>(now / 10);
      for (unsigned i = 0; i < 8; ++i) b[size - timeTag + i] = static_cast<uint8_t>(tag >> (8 * i));
    }
    if (sequenceTag >= 8 && sequenceTag <= size) {
      uint8_t* at = &b[size - sequenceTag];
      const uint64_t counter = sequence++ & 0xFFFFFFFFFFFFull;
      for (unsigned i = 0; i < 6; ++i) at[2 + i] = static_cast<uint8_t>(counter >> (8 * (5 - i)));
      const uint16_t check = static_cast<uint16_t>(~FoldedSum(at + 2, 6));
      at[0] = static_cast<uint8_t>(check >> 8);
      at[1] = static_cast<uint8_t>(check);
    }
    sum(b);
    return b;
  }

  void sum(Bytes& b) const {
    size_t l3 = 12;
    while (Read16(&b[l3]) == 0x8100) l3 += 4;
    const unsigned etherType = Read16(&b[l3]);
    l3 += 2;
    const bool v4 = etherType == 0x0800;
    const size_t l4 = v4 ? l3 + (b[l3] & 0x0F) * 4u : l3 + 40;
    const uint8_t protocol = v4 ? b[l3 + 9] : b[l3 + 6];
    if ((checksums & OffloadFlags_IPv4Checksum) && v4) {
      b[l3 + 10] = b[l3 + 11] = 0;
      const uint16_t check = static_cast<uint16_t>(~FoldedSum(&b[l3], l4 - l3));
      b[l3 + 10] = static_cast<uint8_t>(check >> 8);
      b[l3 + 11] = static_cast<uint8_t>(check);
    }
    if ((checksums & OffloadFlags_L4Checksum) && (protocol == 17 || protocol == 6)) {
      const size_t field = l4 + (protocol == 17 ? 6 : 16);
      b[field] = b[field + 1] = 0;
      const size_t length = b.size() - l4;
      uint32_t pseudo = v4 ? FoldedSum(&b[l3 + 12], 8) : FoldedSum(&b[l3 + 8], 32);
      pseudo += protocol + static_cast<uint32_t>(length >> 16) + static_cast<uint32_t>(length & 0xFFFF);
      uint16_t check = static_cast<uint16_t>(~FoldedSum(&b[l4], length, pseudo));
      if (protocol == 17 && check == 0) check = 0xFFFF;
      b[field] = static_cast<uint8_t>(check >> 8);
      b[field + 1] = static_cast<uint8_t>(check);
    }
  }
};

struct Case {
  const char* what;
  std::function<Bytes()> frame;
  uint8_t checksums;
  std::vector<Reference::Field> fields;
  unsigned timeTag, sequenceTag;
};

FieldModifier MakeField(const Reference::Field& f) {
  FieldModifier m;
  m.mOffset = f.offset;
  m.mLength = f.length;
  m.mMinimum = m.mCurrent = f.minimum;
  m.mMaximum = f.maximum;
  m.mStep = f.step;
  return m;
}

using InPlace = RecordingInterface::InPlace;

// How a stream's frames reach the back end: in bursts (frame by frame), or in runs of the
// frames due a pass, built in the back end's buffers as `inPlace` says, the rest built in the
// stream's own buffers and handed over a run a call (`runs`) or else one by one.
struct Way {
  bool burst;
  InPlace inPlace;
  bool runs;
  const char* what;
};

const Way kWays[] = {{true, InPlace::Always, false, ", in bursts"},
                     {false, InPlace::Always, false, ", in runs built in place"},
                     {false, InPlace::Never, false, ", in runs built and copied"},
                     {false, InPlace::Alternately, false, ", in runs in place and copied in turn"},
                     {false, InPlace::Never, true, ", in runs of the stream's buffers"},
                     {false, InPlace::Alternately, true, ", in runs in place and of the stream's buffers in turn"}};

// What the back end was handed besides the frames.
struct Handed {
  uint64_t inPlace = 0;  // frames built in its buffers
  uint64_t runs = 0;     // frames handed over in runs of the stream's buffers
  size_t removedAt = 0;  // frames sent when the fields were removed
};

// Sends `frames` frames of the case through a stream the way says and answers what the back
// end was handed. With `removeFieldsAfter`, the stream loses its fields in the first pass
// after that many frames were sent, and sends on.
std::vector<RecordingInterface::Sent> Send(const Case& c, const Way& way, unsigned frames,
                                           Handed* handed = nullptr, size_t removeFieldsAfter = 0) {
  ManualTransmit tx;
  tx.interface.mInPlace = way.inPlace;
  tx.interface.setTakesFrameRuns(way.runs);
  SpinFlag bigFlag;
  StreamPacket packet;
  const Bytes frame = c.frame();
  packet.getTxPacket().assign(frame.data(), frame.data() + frame.size(), 0);
  packet.getTxPacket().setEnabledOffloadFlags(c.checksums);
  packet.setTimeTagOffset(c.timeTag);
  packet.setSequenceTagOffset(c.sequenceTag);
  std::vector<FieldModifier> fields;
  for (const auto& f : c.fields) fields.push_back(MakeField(f));
  for (FieldModifier& f : fields) packet.addFieldModifier(f);
  bool fieldsRemoved = false;
  const auto removeFields = [&] {
    for (FieldModifier& f : fields) packet.removeFieldModifier(f);
    fieldsRemoved = true;
  };
  Stream stream;
  stream.setFrameInterval(std::chrono::nanoseconds(1));
  stream.setNumberOfPackets(frames);
  if (way.burst) stream.setMultipleBurstModifier(std::chrono::nanoseconds(3), 5);
  {
    TxBigLock big(bigFlag);
    stream.addPacket(big, packet);
  }
  {
    TxLock lock(tx.flag);
    stream.start(lock, ManualTransmit::At(kT));
    // Passes 1 to 13 ns apart: several frames share a pass time, the time tag moves on
    // between passes or not.
    int64_t now = kT;
    for (unsigned pass = 0; tx.interface.mSent.size() < frames && pass < 20 * frames; ++pass) {
      if (removeFieldsAfter != 0 && !fieldsRemoved && tx.interface.mSent.size() >= removeFieldsAfter) {
        if (handed) handed->removedAt = tx.interface.mSent.size();
        removeFields();
      }
      tx.refillBuckets();
      stream.consume(lock, tx.batch, tx.snapshot, ManualTransmit::At(now));
      now += 1 + (pass * 7) % 13;
    }
    stream.stop(lock);
  }
  {
    TxBigLock big(bigFlag);
    stream.removePacket(big, packet);
  }
  if (!fieldsRemoved) removeFields();
  if (handed) {
    handed->inPlace = tx.interface.mClaimed;
    handed->runs = tx.interface.mRunFrames;
  }
  return tx.interface.mSent;
}

// The plainly built frames of a case, from its template as start finds it: the kept
// checksums summed.
Reference ReferenceOf(const Case& c) {
  Reference reference;
  reference.frame = c.frame();
  reference.checksums = c.checksums;
  for (const auto& f : c.fields) reference.fields.push_back(MakeField(f));
  reference.timeTag = c.timeTag;
  reference.sequenceTag = c.sequenceTag;
  reference.sum(reference.frame);
  return reference;
}

// Every frame a stream hands to the back end is byte for byte the plainly built reference:
// fields and tags in the transport payload and headers, over one another, over a checksum,
// at odd offsets and of odd lengths, cut at the frame end or beyond it, for IPv4 (UDP, TCP,
// ICMP, options, VLAN tags) and IPv6, with and without the checksums kept.
TEST(StreamFrameBuildTest, FramesMatchThePlainlyBuiltReference) {
  const auto udp = [](size_t size) { return [size] { return Ipv4Frame({0x0800}, 17, size); }; };
  const Case cases[] = {
      {"UDP port, both tags", udp(64), kBoth, {{34, 2, 1000, 2000, 1}}, 20, 10},
      {"UDP payload field at an odd offset, odd length, odd size", udp(99), kBoth,
       {{45, 3, 0, 0xFFFFFF, 7777}}, 8, 17},
      {"IPv4 addresses: both checksums", udp(80), kBoth,
       {{26, 4, 0x0A000001, 0x0A00FFFF, 1}, {30, 4, 0x0A000002, 0x0A0000FF, -1}}, 8, 0},
      {"IPv4 source address alone: both checksums", udp(80), kBoth, {{26, 4, 0x0A000001, 0x0A00FFFF, 1}}, 8, 16},
      {"IPv4 identification and fragment word", udp(81), kBoth, {{18, 2, 0, 0xFFFF, 13}, {21, 1, 0, 255, 3}},
       0, 8},
      {"UDP port wrapping up within runs", udp(64), kBoth, {{34, 2, 1000, 1010, 3}}, 20, 10},
      {"UDP port wrapping down within runs", udp(64), kBoth, {{34, 2, 1000, 1010, -4}}, 20, 10},
      {"UDP port standing still", udp(64), kBoth, {{34, 2, 7, 7, 0}}, 20, 10},
      {"payload field whose limit lies beyond 64 bits", udp(64), kBoth, {{42, 8, INT64_MIN, INT64_MIN + 5, 10}}, 0,
       10},
      {"payload field counting down from the top of 64 bits", udp(64), kBoth,
       {{42, 8, INT64_MAX - 5, INT64_MAX, -10}}, 0, 10},
      {"on the UDP checksum", udp(64), kBoth, {{40, 2, 0, 0xFFFF, 1}}, 8, 16},
      {"on the IPv4 checksum", udp(64), kBoth, {{24, 2, 0, 0xFFFF, 257}}, 12, 0},
      {"across the IPv4 header into UDP", udp(70), kBoth, {{32, 4, 0, 0xFFFFFFFF, 65537}}, 8, 16},
      {"on the protocol byte", udp(64), kBoth, {{23, 1, 17, 17, 0}}, 8, 16},
      {"fields over each other and over the tags", udp(96), kBoth,
       {{50, 4, 0, 0xFFFFFFFF, 99991}, {52, 1, 0, 255, -3}, {84, 8, 0, INT64_MAX, 0x4F1BBCDCBFA53E0B}}, 12, 8},
      {"time tag over the sequence tag", udp(77), kBoth, {{42, 5, 0, 0xFFFFFFFFFF, 1234567}}, 12, 16},
      {"field cut at the frame end, one at it, one beyond", udp(61), kBoth,
       {{58, 6, 0, 0xFFFFFF, 9}, {61, 2, 0, 0xFFFF, 1}, {70, 2, 0, 0xFFFF, 1}}, 20, 9},
      {"layer-4 checksum only", udp(64), OffloadFlags_L4Checksum, {{26, 4, 0, 0xFFFFFFFF, 12345}}, 20, 10},
      {"IPv4 checksum only", udp(64), OffloadFlags_IPv4Checksum, {{18, 2, 0, 0xFFFF, 1}, {34, 2, 0, 9, 1}}, 20,
       10},
      {"no checksum kept", udp(64), 0, {{34, 2, 0, 0xFFFF, 1}}, 20, 10},
      {"tags alone", udp(128), kBoth, {}, 16, 8},
      {"UDP with a large frame", udp(1517), kBoth, {{1000, 7, 0, 0xFFFFFFFFFFFFFF, 0x10203040506}}, 100, 33},
      {"TCP", [] { return Ipv4Frame({0x0800}, 6, 90); }, kBoth, {{54, 2, 0, 0xFFFF, 1}, {38, 4, 0, 0xFFFFFFFF, 65537}},
       8, 16},
      {"TCP on its checksum", [] { return Ipv4Frame({0x0800}, 6, 74); }, kBoth, {{50, 2, 0, 0xFFFF, 3}}, 8, 0},
      {"ICMP: IPv4 checksum kept, ICMP's as given", [] { return Ipv4Frame({0x0800}, 1, 75); }, kBoth,
       {{38, 2, 0, 0xFFFF, 1}, {26, 4, 0x0A000001, 0x0A0000FF, 1}}, 12, 8},
      {"IPv4 options", [] { return Ipv4Frame({0x0800}, 17, 90, 7); }, kBoth, {{38, 2, 0, 0xFFFF, 257}}, 8, 16},
      {"VLAN tag", [] { return Ipv4Frame({0x8100, 0x0800}, 17, 68); }, kBoth, {{38, 2, 0, 0xFFFF, 1}, {14, 2, 0, 4095, 1}},
       12, 20},
      {"two VLAN tags, TCP", [] { return Ipv4Frame({0x8100, 0x8100, 0x0800}, 6, 101); }, kBoth,
       {{59, 3, 0, 0xFFFFFF, 4099}}, 9, 17},
      {"IPv6 UDP: addresses and payload", [] { return Ipv6Frame(17, 100); }, kBoth,
       {{50, 4, 0, 0xFFFFFFFF, 3}, {70, 2, 0, 0xFFFF, 11}, {63, 1, 0, 255, 1}}, 8, 16},
      {"IPv6 TCP, odd size", [] { return Ipv6Frame(6, 95); }, kBoth, {{54, 2, 0, 0xFFFF, 1}, {85, 3, 0, 0xFFFFFF, 5}},
       12, 20},
      {"IPv6 UDP on its checksum", [] { return Ipv6Frame(17, 70); }, kBoth, {{60, 2, 0, 0xFFFF, 1}}, 8, 0},
  };
  constexpr unsigned kFrames = 300;
  for (const Case& c : cases) {
    for (const Way& way : kWays) {
      SCOPED_TRACE(std::string(c.what) + way.what);
      Reference reference = ReferenceOf(c);
      const auto sent = Send(c, way, kFrames);
      ASSERT_EQ(kFrames, sent.size());
      for (unsigned i = 0; i < kFrames; ++i) {
        const Bytes expected = reference.build(sent[i].now);
        ASSERT_EQ(expected, sent[i].bytes) << "frame " << i;
      }
    }
  }
}

// Runs of steady frames of at most one field are built in place, or in the stream's buffers
// and handed over a run a call, the rest never: a stream whose frames are not steady keeps
// to its own buffer and hands them over one by one.
TEST(StreamFrameBuildTest, SteadyRunsOfOneFieldAreBuiltInPlace) {
  const auto udp = [] { return Ipv4Frame({0x0800}, 17, 64); };
  struct InPlaceCase {
    Case c;
    bool inPlace;
  };
  const InPlaceCase cases[] = {
      {{"one field and both tags", udp, kBoth, {{34, 2, 1000, 2000, 1}}, 20, 10}, true},
      {{"tags alone", udp, kBoth, {}, 16, 8}, true},
      {{"two fields", udp, kBoth, {{34, 2, 1000, 2000, 1}, {36, 2, 0, 9, 1}}, 20, 10}, false},
      {{"a field over a tag", udp, kBoth, {{56, 2, 0, 0xFFFF, 1}}, 8, 0}, false},
  };
  const Way inPlace = {false, InPlace::Always, true, ", in the back end's buffers"};
  const Way runs = {false, InPlace::Never, true, ", in the stream's buffers"};
  for (const InPlaceCase& ic : cases) {
    for (const Way* way : {&inPlace, &runs}) {
      SCOPED_TRACE(std::string(ic.c.what) + way->what);
      Handed handed;
      const auto sent = Send(ic.c, *way, 300, &handed);
      ASSERT_EQ(300u, sent.size());
      const uint64_t built = way == &inPlace ? handed.inPlace : handed.runs;
      if (ic.inPlace) {
        EXPECT_GE(built, 290u);  // all but the frames that make the frame steady
      } else {
        EXPECT_EQ(0u, built);
      }
      EXPECT_EQ(0u, way == &inPlace ? handed.runs : handed.inPlace);
    }
  }
}

// A field sweeping all 16-bit values drives the kept checksum through 0 (UDP sends it as
// 0xFFFF, TCP as 0) with tags beside it, frame after frame in runs.
TEST(StreamFrameBuildTest, ChecksumsThroughZeroMatchTheReference) {
  const Case cases[] = {
      {"UDP", [] { return Ipv4Frame({0x0800}, 17, 64); }, kBoth, {{42, 2, 0, 0xFFFF, 1}}, 16, 8},
      {"TCP", [] { return Ipv4Frame({0x0800}, 6, 74); }, kBoth, {{54, 2, 0, 0xFFFF, 1}}, 16, 8},
      {"IPv4 header", [] { return Ipv4Frame({0x0800}, 17, 64); }, kBoth, {{18, 2, 0, 0xFFFF, 1}}, 0, 8},
      {"IPv4 address: both checksums", [] { return Ipv4Frame({0x0800}, 17, 64); }, kBoth, {{28, 2, 0, 0xFFFF, 1}},
       16, 8},
      {"UDP payload at an odd offset", [] { return Ipv4Frame({0x0800}, 17, 64); }, kBoth, {{43, 2, 0, 0xFFFF, 1}},
       16, 8},
  };
  constexpr unsigned kFrames = 65536 + 9;
  for (const Case& c : cases) {
    for (const Way& way : kWays) {
      if (way.burst || way.inPlace == InPlace::Alternately) continue;
      SCOPED_TRACE(std::string(c.what) + way.what);
      Reference reference = ReferenceOf(c);
      const auto sent = Send(c, way, kFrames);
      ASSERT_EQ(kFrames, sent.size());
      for (unsigned i = 0; i < kFrames; ++i) ASSERT_EQ(reference.build(sent[i].now), sent[i].bytes) << "frame " << i;
    }
  }
}

// A stream that loses its field while it runs sends the field as the last frame left it
// from then on: buffers that held frames of the old plan start again from the template.
TEST(StreamFrameBuildTest, FramesAfterTheFieldIsRemovedKeepItsLastValue) {
  const Case c = {"UDP port, both tags", [] { return Ipv4Frame({0x0800}, 17, 64); }, kBoth,
                  {{34, 2, 1000, 2000, 1}}, 20, 10};
  constexpr unsigned kFrames = 200;
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.what);
    Reference reference = ReferenceOf(c);
    Handed handed;
    const auto sent = Send(c, way, kFrames, &handed, 100);
    ASSERT_EQ(kFrames, sent.size());
    ASSERT_GE(handed.removedAt, 100u);
    for (size_t i = 0; i < kFrames; ++i) {
      if (i == handed.removedAt) {
        reference.fields.clear();
        reference.frame = sent[i - 1].bytes;
      }
      ASSERT_EQ(reference.build(sent[i].now), sent[i].bytes) << "frame " << i;
    }
  }
}

}  // namespace
}  // namespace Calverin
