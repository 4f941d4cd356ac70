/*
 * Covers how `Filter::Create` chooses a filter kind from the filter text: empty, IPv4 or IPv6
 * mask, native, or libpcap BPF. It also covers how refused text is reported and what the native
 * parser extracts. Matching is checked against libpcap, on truncated frames, on groups and on
 * frames with IPv4 options. A global `StatisticsDirectory` points the statistics environment
 * variables at temporary directories before any test runs. The statistics test and one refusal
 * test then read the lines written for each created filter text.
 */
#include <Calverin/Engine/BPFFilter.h>
#include <Calverin/Engine/EmptyFilter.h>
#include <Calverin/Engine/Filter.h>
#include <Calverin/Engine/FilterInfo.h>
#include <Calverin/Engine/FilterStatistics.h>
#include <Calverin/Engine/MaskFilter_IPv4.h>
#include <Calverin/Engine/MaskFilter_IPv6.h>
#include <Calverin/Engine/NativeFilter.h>

#include "AnalysisFrames.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace Calverin {
namespace {

using namespace Testing;

// Statistics are read once per process, so the whole test program writes its
// filter lines into one directory set up before any test runs.
struct StatisticsDirectory {
  // The preferences file turns statistics collection on. The environment variables are set in this
  // global's constructor because the statistics settings are read once per process.
  StatisticsDirectory() {
    std::ofstream(config.path() + "/preferences.xml")
        << "<preferences><collectstatistics>yes</collectstatistics></preferences>";
    ::setenv("KQCONFPATH", config.path().c_str(), 1);
    ::setenv("KQSTATSPATH", stats.path().c_str(), 1);
  }
  std::string read() const {
    std::ifstream in(stats.path() + "/filter-parse-results");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  TempDirectory config;
  TempDirectory stats;
};
// A namespace-scope global, constructed at static initialisation, before gtest runs any test.
StatisticsDirectory gStatistics;

enum class Kind { Empty, MaskV4, MaskV6, Native, Bpf };

// The first `dynamic_cast` that succeeds decides the kind, so the order of the checks matters if
// one filter class derives from another.
Kind KindOf(const Filter& f) {
  if (dynamic_cast<const EmptyFilter*>(&f)) return Kind::Empty;
  if (dynamic_cast<const MaskFilter_IPv4*>(&f)) return Kind::MaskV4;
  if (dynamic_cast<const MaskFilter_IPv6*>(&f)) return Kind::MaskV6;
  if (dynamic_cast<const NativeFilter*>(&f)) return Kind::Native;
  if (dynamic_cast<const BPFFilter*>(&f)) return Kind::Bpf;
  // An unknown class records a failure but returns a kind, so the caller's comparison still runs.
  ADD_FAILURE() << "unknown filter kind";
  return Kind::Bpf;
}

// Only a mask filter with both addresses and both ports has a flow hash. Text the native parser
// cannot handle, such as `or`, two vlan terms or an unqualified port, falls back to BPF.
TEST(FilterCreateTest, PicksTheKindTheTextAllows) {
  struct Case {
    const char* text;
    Kind kind;
    bool hash;
  } cases[] = {
      {"", Kind::Empty, false},
      {"   ", Kind::Empty, false},
      {"ip src 10.0.0.1 and ip dst 10.0.0.2 and udp src port 5000 and udp dst port 6000", Kind::MaskV4, true},
      {"ip src 10.0.0.1 and ip dst 10.0.0.2 and udp src port 5000", Kind::MaskV4, false},
      {"ip6 src fe80::1 && ip6 dst fe80::2 && tcp src port 1 && tcp dst port 2", Kind::MaskV6, true},
      {"vlan 10 and udp", Kind::Native, false},
      {"vlan 10 and vlan 20", Kind::Bpf, false},
      {"ip and udp", Kind::Bpf, false},
      {"ip[9:1] = 17", Kind::Native, false},
      {"tcp port 80", Kind::Bpf, false},
      {"port 80", Kind::Bpf, false},
      {"tcp dst port 80", Kind::Native, false},
      {"udp[8:4]=0x01020304", Kind::Native, false},
      {"len == 64", Kind::Native, false},
      {"udp or tcp", Kind::Bpf, false},
      {"udp || tcp", Kind::Bpf, false},
      {"ether dst 02:00:00:00:00:01", Kind::Native, false},
      {"(ip src 10.0.0.1) and (udp dst port 53)", Kind::MaskV4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto filter = Filter::Create(c.text);
    ASSERT_TRUE(filter);
    EXPECT_EQ(c.kind, KindOf(*filter));
    EXPECT_EQ(c.hash, filter->hasFlowHash());
  }
}

TEST(FilterCreateTest, RefusedTextRaisesBadFilterWithItsText) {
  try {
    Filter::Create("tcp port x and");
    FAIL() << "no exception";
  } catch (const BPFFilter::BadFilter& e) {
    EXPECT_STREQ("BPFFilter.BadFilter", e.what());
    EXPECT_EQ("tcp port x and", e.getFilter());
  }
  // libpcap's optimiser refuses what can match nothing, such as mixed address families.
  EXPECT_THROW(Filter::Create("ip src 10.0.0.1 and ip6 dst fe80::2"), BPFFilter::BadFilter);
  // Text refused by libpcap leaves no line in the statistics file.
  EXPECT_EQ(std::string::npos, gStatistics.read().find("tcp port x and"));
}

TEST(FilterParserTest, ExtractsFieldsAndPayloadChecks) {
  FilterInfo info;
  // The combined text gives one network-layer check, one transport-layer check and a frame length.
  // It also gives the protocol set IPv4 and UDP.
  ASSERT_TRUE(try_parse_bpf("ip[9:1] = 17 and udp[8:4]=0x01020304 and len==64", info));
  ASSERT_EQ(1u, info.mNetworkChecks.size());
  EXPECT_EQ(9, info.mNetworkChecks[0].mOffset);
  EXPECT_EQ(1, info.mNetworkChecks[0].mSize);
  EXPECT_EQ(17u, info.mNetworkChecks[0].mValue);
  ASSERT_EQ(1u, info.mTransportChecks.size());
  EXPECT_EQ(4, info.mTransportChecks[0].mSize);
  // 0x01020304 read as one 4-byte value, 16909060.
  EXPECT_EQ(16909060u, info.mTransportChecks[0].mValue);
  EXPECT_EQ(64, info.mFrameLength);
  EXPECT_EQ(0x200 | 0x400 | 0x100, info.mFields);
  EXPECT_EQ(FilterInfo::IPv4 | FilterInfo::UDP, info.mProtocols);

  FilterInfo ports;
  ASSERT_TRUE(try_parse_bpf("udp dst port 53", ports));
  // The port is stored in network byte order: 53 is 0x0035, high byte first.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&ports.mDestinationPort);
  EXPECT_EQ(0x00, bytes[0]);
  EXPECT_EQ(0x35, bytes[1]);
}

TEST(FilterParserTest, UnknownTermIsLoggedButBrokenRuleIsNot) {
  LogCapture capture(Logging::WARNING);
  FilterInfo a;
  EXPECT_FALSE(try_parse_bpf("ip and udp", a));
  // The parse failure of the first text is logged as a warning. The log is then cleared, so only
  // the last three texts are checked for silence.
  EXPECT_TRUE(capture.contains("*** Failed to parse BPF expression: ip[9]=17"));
  capture.clear();
  FilterInfo b;
  EXPECT_FALSE(try_parse_bpf("vlan 10 and vlan 20", b));
  FilterInfo c;
  EXPECT_FALSE(try_parse_bpf("udp dst port 70000", c));
  FilterInfo d;
  EXPECT_FALSE(try_parse_bpf("ether dst nonsense", d));
  // A vlan term used twice, a port above 65535 and a bad MAC address are all refused without a log
  // line.
  EXPECT_TRUE(capture.texts().empty());
}

TEST(FilterHashTest, EqualsTheClassificationHashOfTheFlow) {
  auto filter = Filter::Create(
      "ip src 10.0.0.1 and ip dst 10.0.0.2 and udp src port 5000 and udp dst port 6000");
  const Bytes frame = Udp4(5000, 6000);
  const RxPacket entry = Entry(frame);
  ASSERT_TRUE(entry.mPacketInfo.isUDP());
  // The mask filter's hash equals the classifier's hash for the matching frame, so a lookup by the
  // frame's hash finds this filter.
  EXPECT_EQ(entry.mPacketInfo.mHash, filter->getFlowHash());
  EXPECT_TRUE(filter->match(entry.mData, entry.mLength, entry.mPacketInfo));
}

// Every native kind must agree with libpcap on the same frames.
TEST(FilterMatchTest, NativeKindsAgreeWithLibpcap) {
  // Bytes 14 and 15 are the VLAN tag control field after the 0x8100 EtherType, giving VLAN 10 with
  // priority 0.
  Bytes tagged = Ethernet(false, {0x8100, 0x0800});
  tagged[14] = 0x00;
  tagged[15] = 0x0A;
  AppendIPv4(tagged, 17);
  AppendUDP(tagged, 5000, 6000);
  Pad(tagged, 70);
  Bytes v6 = Ethernet(false, {0x86DD});
  AppendIPv6(v6, 17);
  AppendUDP(v6, 1, 2);
  Pad(v6, 80);
  Bytes options = Ethernet(false, {0x0800});
  AppendIPv4(options, 17, 6);
  AppendUDP(options, 5000, 6000);
  Pad(options, 64);
  Bytes arp = Ethernet(true, {0x0806});
  Pad(arp, 60);
  // The frames vary the flow and length and include VLAN, IPv6, IPv4 options and ARP, so each
  // native kind is checked on frames that match and frames that do not.
  const std::vector<Bytes> frames = {Udp4(5000, 6000), Udp4(5000, 6001), Udp4(1, 2, 64, true),
                                     tagged, v6, options, arp, UdpFrame(64)};
  const char* texts[] = {
      "ip src 10.0.0.1 and ip dst 10.0.0.2 and udp src port 5000 and udp dst port 6000",
      "udp dst port 6000",
      "ip6 src fe80::1 and udp dst port 2",
      "vlan 10 and udp",
      "ip[9:1]=17",
      "len=64",
      "udp[0:2]=5000",
      "ip",
      "udp",
  };
  for (const char* text : texts) {
    auto native = Filter::Create(text);
    ASSERT_NE(Kind::Bpf, KindOf(*native)) << text;
    BPFFilter reference(text);
    for (size_t i = 0; i < frames.size(); ++i) {
      // Without a vlan term libpcap reads an untagged frame; the native
      // filters find the headers behind the tags through the classification.
      if (frames[i] == tagged && std::string(text).find("vlan") == std::string::npos) continue;
      const RxPacket e = Entry(frames[i]);
      EXPECT_EQ(reference.match(e.mData, e.mLength, e.mPacketInfo), native->match(e.mData, e.mLength, e.mPacketInfo))
          << text << " frame " << i;
    }
  }
}

// A classification made on a longer frame, then the frame cut short: the
// native filters must not read past the end (the sanitizer build would catch it).
TEST(FilterMatchTest, TruncatedFramesDoNotMatch) {
  const char* texts[] = {
      "ip src 10.0.0.1 and ip dst 10.0.0.2 and udp src port 5000 and udp dst port 6000",
      "vlan 0 and udp dst port 6000",
      "ip6 src fe80::1 and ip6 dst fe80::2 and udp src port 1 and udp dst port 2",
      "ip[16:4]=0x0a000002",
      "udp[2:2]=6000",
  };
  Bytes v6 = Ethernet(false, {0x86DD});
  AppendIPv6(v6, 17);
  AppendUDP(v6, 1, 2);
  for (const char* text : texts) {
    auto filter = Filter::Create(text);
    for (const Bytes& full : {Udp4(5000, 6000, 42), v6}) {
      const PacketInfo info = ClassifyFrame(full.data(), static_cast<uint32_t>(full.size()));
      // Each cut ends inside a compared field: an address, or the ports.
      for (size_t cut : {size_t(14), size_t(30), size_t(33), size_t(53), size_t(57)}) {
        // Cuts at or past the frame's end are skipped. They would leave the whole frame.
        if (cut >= full.size()) continue;
        const Bytes shortFrame(full.begin(), full.begin() + static_cast<long>(cut));
        // The classification still describes the full frame, and only the length says the frame is
        // short. A filter must use the length to stop reading.
        EXPECT_FALSE(filter->match(shortFrame.data(), static_cast<unsigned>(cut), info)) << text << " cut " << cut;
      }
    }
  }
}

TEST(FilterMatchTest, GroupOperationsCountMatchesAndLengths) {
  // Frames a and b go to port 6000, with lengths 64 and 100. Frame c goes to port 7000 with length
  // 80. Each text below matches a and b: 2 frames, 164 bytes, minimum 64, maximum 100.
  const Bytes a = Udp4(5000, 6000, 64), b = Udp4(5000, 6000, 100), c = Udp4(5000, 7000, 80);
  RxPacketGroup group;
  group.add(Entry(a));
  group.add(Entry(b));
  group.add(Entry(c));
  for (const char* text : {"udp dst port 6000", "udp dst port 6000 and ip", "udp dst port 6000 or udp dst port 6000"}) {
    auto filter = Filter::Create(text);
    FilterResults results;
    EXPECT_EQ(2u, filter->match_multiple(group, results)) << text;
    EXPECT_EQ(2u, results.mCount);
    EXPECT_EQ(164u, results.mBytes);
    EXPECT_EQ(64u, results.mMinLength);
    EXPECT_EQ(100u, results.mMaxLength);
    RxPacketGroup out;
    filter->get_matching_packets(group, out);
    EXPECT_EQ(2u, out.size());
  }
  // The empty filter matches all three frames: 64 + 100 + 80 = 244 bytes.
  auto everything = Filter::Create("");
  FilterResults all;
  EXPECT_EQ(3u, everything->match_multiple(group, all));
  EXPECT_EQ(244u, all.mBytes);
  EXPECT_EQ(64u, all.mMinLength);
  EXPECT_EQ(100u, all.mMaxLength);
  // Only c has length 80, so minimum, maximum and byte count are all 80.
  auto fixedLength = Filter::Create("ip src 10.0.0.1 and len=80");
  FilterResults sized;
  EXPECT_EQ(1u, fixedLength->match_multiple(group, sized));
  EXPECT_EQ(80u, sized.mBytes);
  EXPECT_EQ(80u, sized.mMinLength);
  EXPECT_EQ(80u, sized.mMaxLength);
}

TEST(FilterMatchTest, HeaderOptionsDecideThroughTheNativeFilter) {
  auto filter = Filter::Create("ip src 10.0.0.1 and udp dst port 6000");
  // The text gives a mask filter. The frame with IPv4 options is flagged as such, and both the
  // single-frame and group paths must give the same answer as for the plain frame.
  ASSERT_EQ(Kind::MaskV4, KindOf(*filter));
  for (unsigned port : {6000u, 6001u}) {
    Bytes plain = Ethernet(false, {0x0800});
    AppendIPv4(plain, 17);
    AppendUDP(plain, 1, port);
    Bytes options = Ethernet(false, {0x0800});
    AppendIPv4(options, 17, 7);
    AppendUDP(options, 1, port);
    const RxPacket p = Entry(plain), o = Entry(options);
    ASSERT_TRUE(o.mPacketInfo.has(PacketInfo::IPv4Options));
    EXPECT_EQ(port == 6000, filter->match(p.mData, p.mLength, p.mPacketInfo));
    EXPECT_EQ(port == 6000, filter->match(o.mData, o.mLength, o.mPacketInfo));
    RxPacketGroup group;
    group.add(o);
    FilterResults results;
    EXPECT_EQ(port == 6000 ? 1u : 0u, filter->match_multiple(group, results));
  }
}

// Every created text gets a line, blank and refused texts included. The flag is true for texts the
// parser accepts, and `ip and udp` is one it refuses in `FilterParserTest`.
TEST(FilterStatisticsTest, EveryCreatedTextLeavesItsLine) {
  Filter::Create("   ");
  Filter::Create("ip and udp");
  Filter::Create("udp dst port 4711");
  Filter::Create("");
  const std::string lines = gStatistics.read();
  EXPECT_NE(std::string::npos, lines.find(Statistics::FormatLine("   ", true)));
  EXPECT_NE(std::string::npos, lines.find(Statistics::FormatLine("ip and udp", false)));
  EXPECT_NE(std::string::npos, lines.find(Statistics::FormatLine("udp dst port 4711", true)));
  // Line format: the version, a tab, `Y` for a true flag, a tab, the text, and a newline.
  EXPECT_EQ(std::string(FLOWVANE_VERSION) + "\tY\tx\n", Statistics::FormatLine("x", true));
  // No line has an empty text field, so the empty text created above wrote no line.
  EXPECT_EQ(std::string::npos, lines.find("\tY\t\n"));
}

}  // namespace
}  // namespace Calverin
