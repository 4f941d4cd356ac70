#include <Calverin/Engine/FieldModifier.h>
#include <Calverin/Engine/StreamPacket.h>
#include <Calverin/Engine/TxPacket.h>

#include "TestFrames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace Calverin {
namespace {

using namespace Testing;

constexpr int64_t kT = 1700000000000000000;

Bytes TcpFrame(size_t size) {
  Bytes b = Ethernet(false, {0x0800});
  AppendIPv4(b, 6, 5, static_cast<unsigned>(size - 14));
  AppendTCP(b, 1000, 2000);
  for (size_t i = b.size(); i < size; ++i) b.push_back(static_cast<uint8_t>(i * 3));
  return b;
}

Bytes Udp6Frame(size_t size) {
  Bytes b = Ethernet(false, {0x86DD});
  AppendIPv6(b, 17, static_cast<unsigned>(size - 54));
  AppendUDP(b, 1000, 2000, static_cast<unsigned>(size - 54));
  for (size_t i = b.size(); i < size; ++i) b.push_back(static_cast<uint8_t>(i * 5));
  return b;
}

Bytes UdpWithOptions(size_t size) {
  Bytes b = Ethernet(false, {0x8100, 0x0800});
  AppendIPv4(b, 17, 6, static_cast<unsigned>(size - 18));
  AppendUDP(b, 1000, 2000, static_cast<unsigned>(size - 42));
  for (size_t i = b.size(); i < size; ++i) b.push_back(static_cast<uint8_t>(i));
  return b;
}

struct Modifier {
  unsigned offset, length;
  int64_t minimum, maximum, step;
};

// One template as a stream would send it: prepared (checksums adjusted frame by frame), and
// its twin built the old way, with every enabled checksum summed anew for each frame.
struct Twins {
  Twins(const Bytes& frame, uint8_t checksums, const std::vector<Modifier>& modifiers, unsigned timeTag,
        unsigned sequenceTag) {
    for (StreamPacket* packet : {&adjusted, &summed}) {
      packet->assign(frame.data(), frame.data() + frame.size(), 0);
      packet->getTxPacket().setEnabledOffloadFlags(checksums);
      packet->setTimeTagOffset(timeTag);
      packet->setSequenceTagOffset(sequenceTag);
      packet->getTxPacket().emulateOffloadFeatures();
    }
    fields.resize(2 * modifiers.size());
    for (size_t i = 0; i < modifiers.size(); ++i) {
      for (size_t twin = 0; twin < 2; ++twin) {
        FieldModifier& field = fields[2 * i + twin];
        field.mOffset = modifiers[i].offset;
        field.mLength = modifiers[i].length;
        field.mMinimum = field.mCurrent = modifiers[i].minimum;
        field.mMaximum = modifiers[i].maximum;
        field.mStep = modifiers[i].step;
        (twin == 0 ? adjusted : summed).addFieldModifier(field);
      }
    }
    adjusted.prepare_to_send();
  }
  ~Twins() {
    for (size_t i = 0; i < fields.size(); ++i) (i % 2 == 0 ? adjusted : summed).removeFieldModifier(fields[i]);
  }
  // Builds `frames` frames of both, the time moving on every `perPass` frames; answers the
  // index of the first frame whose bytes differ, or -1.
  long compare(unsigned frames, unsigned perPass) {
    for (unsigned i = 0; i < frames; ++i) {
      const int64_t now = kT + static_cast<int64_t>(i / perPass) * 1230;
      adjusted.build_frame(now);
      summed.build_frame(now);
      for (StreamPacket* packet : {&adjusted, &summed}) {
        TxPacket& frame = packet->getTxPacket();
        if (frame.hasOffloadWork()) frame.emulateOffloadFeatures();
      }
      const TxPacket& a = adjusted.getTxPacket();
      const TxPacket& b = summed.getTxPacket();
      if (!std::equal(a.getData(), a.getData() + a.getSize(), b.getData())) return i;
    }
    return -1;
  }

  StreamPacket adjusted, summed;
  std::vector<FieldModifier> fields;
};

constexpr uint8_t kBoth = OffloadFlags_IPv4Checksum | OffloadFlags_L4Checksum;

// The adjusted checksums are byte for byte those of a full computation: for fields in the
// payload, the transport header, the addresses of the pseudo-header and the IPv4 header, at
// odd offsets and of odd lengths, overlapping tags, and for fields that the adjustment cannot
// follow (over a checksum itself), which are summed anew.
TEST(IncrementalChecksumsTest, FramesEqualThoseWithChecksumsSummedAnew) {
  struct Case {
    const char* what;
    std::function<Bytes(size_t)> frame;
    size_t size;
    uint8_t checksums;
    std::vector<Modifier> modifiers;
    unsigned timeTag, sequenceTag;
  };
  const Case cases[] = {
      {"UDP port, both tags", [](size_t s) { return UdpFrame(s); }, 64, kBoth, {{34, 2, 1000, 2000, 1}}, 20, 10},
      {"UDP payload at an odd offset, odd length", [](size_t s) { return UdpFrame(s); }, 100, kBoth,
       {{45, 3, 0, 0xFFFFFF, 7777}}, 8, 16},
      {"IPv4 source address: both checksums", [](size_t s) { return UdpFrame(s); }, 80, kBoth,
       {{26, 4, 0x0A000001, 0x0A00FFFF, 1}}, 8, 0},
      {"IPv4 identification: header checksum only", [](size_t s) { return UdpFrame(s); }, 80, kBoth,
       {{18, 2, 0, 0xFFFF, 13}}, 0, 8},
      {"Ethernet source: no checksum", [](size_t s) { return UdpFrame(s); }, 64, kBoth, {{6, 6, 0, 1000, 1}}, 8, 16},
      {"eight scattered bytes over both tags", [](size_t s) { return UdpFrame(s); }, 128, kBoth,
       {{114, 8, 0, INT64_MAX, 0x4F1BBCDCBFA53E0B}}, 16, 8},
      {"two fields, one over the other", [](size_t s) { return UdpFrame(s); }, 96, kBoth,
       {{50, 4, 0, 0xFFFFFFFF, 99991}, {52, 1, 0, 255, -3}}, 8, 16},
      {"over the UDP checksum: summed anew", [](size_t s) { return UdpFrame(s); }, 64, kBoth,
       {{39, 2, 0, 0xFFFF, 1}}, 8, 16},
      {"over the protocol byte: summed anew", [](size_t s) { return UdpFrame(s); }, 64, kBoth,
       {{23, 1, 17, 17, 0}}, 8, 16},
      {"layer-4 checksum only", [](size_t s) { return UdpFrame(s); }, 64, OffloadFlags_L4Checksum,
       {{26, 4, 0, 0xFFFFFFFF, 12345}}, 20, 10},
      {"no checksum kept", [](size_t s) { return UdpFrame(s); }, 64, 0, {{34, 2, 0, 0xFFFF, 1}}, 20, 10},
      {"TCP", TcpFrame, 90, kBoth, {{54, 2, 0, 0xFFFF, 1}, {30, 4, 0, 0xFFFFFFFF, 65537}}, 8, 16},
      {"IPv6 UDP with a destination address field", Udp6Frame, 100, kBoth,
       {{50, 4, 0, 0xFFFFFFFF, 3}, {70, 2, 0, 0xFFFF, 11}}, 8, 16},
      {"VLAN and IPv4 options", UdpWithOptions, 90, kBoth, {{40, 2, 0, 0xFFFF, 257}}, 8, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Twins twins(c.frame(c.size), c.checksums, c.modifiers, c.timeTag, c.sequenceTag);
    EXPECT_EQ(-1, twins.compare(3000, 7));
  }
}

// A 16-bit field sweeping every value drives the checksum through 0, which UDP sends as
// 0xFFFF and TCP as 0: the adjustment must give both as the full computation does.
TEST(IncrementalChecksumsTest, ChecksumsThroughZeroMatch) {
  for (bool udp : {true, false}) {
    SCOPED_TRACE(udp ? "UDP" : "TCP");
    const Bytes frame = udp ? UdpFrame(64) : TcpFrame(74);
    Twins twins(frame, kBoth, {{udp ? 42u : 54u, 2, 0, 0xFFFF, 1}}, 0, 0);
    EXPECT_EQ(-1, twins.compare(65536 * 2 + 5, 1));
  }
}

// The sum of a modifier's value equals the sum of the bytes it writes, for every length.
TEST(IncrementalChecksumsTest, SumOfValueMatchesTheBytesWritten) {
  std::mt19937_64 random(7);
  for (unsigned length = 1; length <= 8; ++length) {
    for (int i = 0; i < 200; ++i) {
      const uint64_t value = random();
      uint8_t bytes[8] = {};
      FieldModifier::Write(bytes, length, value);
      ASSERT_EQ(IncrementalChecksums::SumOfBytes(bytes, length), IncrementalChecksums::SumOfValue(value, length))
          << length << " " << value;
      ASSERT_EQ(IncrementalChecksums::SumOfValue(value, length), IncrementalChecksums::ValueSummer(length)(value))
          << length << " " << value;
    }
  }
}

}  // namespace
}  // namespace Calverin
