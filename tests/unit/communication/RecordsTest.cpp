/*
 * Checks the wire names of command tags and the packed shape of the result records. These are
 * capabilities, the counter maps of each family, runtime status, capture frames, echo snapshots
 * and the physical interface descriptor. Most expectations compare TreeText's compact text of
 * Pack's output, so any change in field order or element kind shows up as a changed string. The
 * counter-name tests pin the text each family gives for known ids, for ids it has no name for, and
 * for the ids all families share.
 */
#include <Calverin/Communication/Capture.h>
#include <Calverin/Communication/CapabilityList.h>
#include <Calverin/Communication/EchoResults.h>
#include <Calverin/Communication/FrameResults.h>
#include <Calverin/Communication/GetTypeName.h>
#include <Calverin/Communication/HTTPMultiClientResults.h>
#include <Calverin/Communication/LatencyBasicResults.h>
#include <Calverin/Communication/LatencyTrackerResults.h>
#include <Calverin/Communication/OutOfSequenceResults.h>
#include <Calverin/Communication/PhysicalInterfaceDescriptor.h>
#include <Calverin/Communication/SizeDistributionResults.h>
#include <Calverin/Communication/StreamCounters.h>
#include <Calverin/Communication/StreamRuntimeStatus.h>
#include <Calverin/Communication/TriggerResults.h>

#include "TreeText.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Calverin;
using namespace Calverin::Communication;
using TreeText::Of;
using Calverin::RPC::Pack;

namespace Calverin {
namespace Communication {
namespace Stream {
// Tag types declared only to be named; they need no members, because only their type is passed to
// GetTypeName.
struct Start {};
}
namespace Telnet {
namespace Client {
struct Open {};
}
}  // namespace Telnet
// A template tag, used to show that the namespace prefix is also removed inside template
// arguments.
template <typename T>
struct Batch {};
}  // namespace Communication
}  // namespace Calverin

TEST(CommandNames, TagTypeToWireName) {
  // Calverin::Communication::Stream::Start loses its Calverin::Communication:: prefix, and the
  // remaining :: becomes a dot.
  EXPECT_EQ(GetTypeName(RPC::Identity<Stream::Start>()), "Stream.Start");
  EXPECT_EQ(GetTypeName(RPC::Identity<Telnet::Client::Open>()), "Telnet.Client.Open");
  // The prefix goes wherever it occurs, not only at the start.
  EXPECT_EQ(GetTypeName(RPC::Identity<Batch<Stream::Start>>()), "Batch<Stream.Start>");
  // Text that is not a mangled name comes back unchanged.
  EXPECT_EQ(RPC::Demangle("not a mangled name"), "not a mangled name");
  std::string text = "a::b::c";
  RPC::Replace(text, "::", ".");
  EXPECT_EQ(text, "a.b.c");
  // An empty search pattern leaves the text as it is.
  RPC::Replace(text, "", "x");
  EXPECT_EQ(text, "a.b.c");
}

TEST(Capabilities, NamesAndDescriptions) {
  EXPECT_EQ(CapabilityToName(CapabilityType::Unknown), "Unknown");
  // Values without an entry give "UNKNOWN", unlike the Unknown enumerator's own name "Unknown".
  for (int v : {4, 104, 112, -1}) EXPECT_EQ(CapabilityToName(static_cast<CapabilityType>(v)), "UNKNOWN");
  EXPECT_EQ(CapabilityToName(CapabilityType::MonitorNetworkInfo), "Monitor.NetworkInfo");
  EXPECT_EQ(NameToCapability("Tcp.Restart"), CapabilityType::TcpRestart);
  // Names must match exactly: lower case, the fallback text "UNKNOWN" and the empty string all map
  // to Unknown.
  for (const char* other : {"tcp.restart", "UNKNOWN", ""}) EXPECT_EQ(NameToCapability(other), CapabilityType::Unknown);
  // Every named value must survive the trip to its name and back.
  for (int v : {0, 1, 2, 3, 100, 101, 102, 103, 110, 111, 120, 130, 140}) {
    const auto type = static_cast<CapabilityType>(v);
    EXPECT_EQ(NameToCapability(CapabilityToName(type)), type);
  }
  // A type with no known description gets "Unknown capability" and keeps its number 77.
  Capability<long> odd(static_cast<CapabilityType>(77), 5, "1.0.0");
  EXPECT_EQ(odd.mDescription, "Unknown capability");
  EXPECT_EQ(static_cast<int>(odd.mType), 77);
}

TEST(Capabilities, Packing) {
  // Packed as type, value, description and version, with the bool value going out as INT32.
  EXPECT_EQ(Of(Pack(Capability<bool>(CapabilityType::IPv4, true, "2.0.0"))),
            "LIST[INT32[1],INT32[1],STRING[\"True when IPv4 traffic is supported\"],STRING[\"2.0.0\"]]");
  std::vector<Capability<bool>> bools{{CapabilityType::IPv4, true, "2.0.0"}, {CapabilityType::IPv6, false, "2.0.0"}};
  std::vector<Capability<long>> integers;
  std::vector<Capability<std::string>> texts;
  // CapabilityList packs one list per value kind, in the order bools, integers, texts; an empty
  // kind gives LIST[].
  const std::string list = Of(Pack(CapabilityList(bools, integers, texts)));
  EXPECT_EQ(list.substr(0, 15), "LIST[LIST[LIST[");
  EXPECT_EQ(list.substr(list.size() - 17), "]],LIST[],LIST[]]");
  EXPECT_EQ(bools.size(), 2u);  // copied, not taken
  // A long value packs as INT64 after the type number, here 3.
  EXPECT_EQ(Of(Pack(Capability<long>(CapabilityType::VlanStacking, 2, "2.0.0"))).substr(0, 25), "LIST[INT32[3],INT64[2],ST");
  // A string value follows the same order, and Unknown takes the fallback description.
  EXPECT_EQ(Of(Pack(Capability<std::string>(CapabilityType::Unknown, "v", "1.0.0"))),
            "LIST[INT32[0],STRING[\"v\"],STRING[\"Unknown capability\"],STRING[\"1.0.0\"]]");
}

TEST(Results, CounterRecordsPackInOrderAdded) {
  Frame::Counters counters;
  // Counters pack as two parallel lists, ids as INT32 and values as INT64, after the record's
  // timestamp.
  counters.add(Frame::PacketCount, 10);
  counters.add(Frame::ByteCount, 640);
  EXPECT_EQ(Of(Pack(Frame::Result(5, counters))), "LIST[INT64[5],LIST[INT32[100,110],INT64[10,640]]]");
  EXPECT_EQ(Of(Pack(Trigger::Result())), "LIST[INT64[0],LIST[INT32[],INT64[]]]");
  Stream::Counters unsorted;
  unsorted.add(Stream::Timestamp, 1);
  unsorted.add(Stream::PacketCount, 2);
  // The order is not sorted: Timestamp (120) was added first and stays first.
  EXPECT_EQ(Of(Pack(unsorted)), "LIST[INT32[120,100],INT64[1,2]]");
  EXPECT_EQ(Of(Pack(OutOfSequence::History())), "LIST[INT64[0],LIST[],LIST[]]");
  EXPECT_EQ(Of(Pack(Latency::Basic::History(3, {Latency::Basic::Counters()}, {}))),
            "LIST[INT64[3],LIST[LIST[INT32[],INT64[]]],LIST[]]");

  Latency::Tracker::Result tracker;
  tracker.mTimestamp = 9;
  tracker.mBuckets = {4, 5};
  EXPECT_EQ(Of(Pack(tracker)), "LIST[INT64[9],LIST[INT32[],INT64[]],INT64[4,5]]");
  SizeDistribution::SizeDistributionCounters sizes;
  // The sizes come out ordered by size, 64 before 128, although 128 was set first.
  sizes.mSizes = {{128, 2}, {64, 1}};
  EXPECT_EQ(Of(Pack(sizes)), "LIST[INT64[0],LIST[INT32[],INT64[]],LIST[INT32[64,128],INT64[1,2]]]");
  // A vector of records packs as a list of their lists.
  EXPECT_EQ(Of(Pack(std::vector<Frame::Result>{Frame::Result(), Frame::Result()})).substr(0, 10), "LIST[LIST[");
}

TEST(Results, FullMapRefusesTheNextPair) {
  Trigger::Counters full;
  // Ids 100 to 170 in steps of 10 fill all eight slots.
  for (int i = 0; i < 8; ++i) full.add(static_cast<Trigger::CounterId>(100 + 10 * i), i);
  try {
    // The ninth pair throws; the map keeps its eight pairs, and the last value is still 7.
    full.add(Trigger::PacketCount, 99);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "StaticVector Capacity exceeded.");
  }
  EXPECT_EQ(full.size(), 8u);
  EXPECT_EQ(full.second[7], 7);
}

TEST(Results, FastMapKeepsFirstUseOrder) {
  HTTP::MultiClient::Counters map;
  // operator[] enters a counter on first use and later uses add to it. RxBytesTCP (300) therefore
  // stays first, with 3 + 4 = 7.
  map[HTTP::MultiClient::RxBytesTCP] += 3;
  map[HTTP::MultiClient::Timestamp] = 1;
  map[HTTP::MultiClient::RxBytesTCP] += 4;
  EXPECT_EQ(Of(Pack(map)), "LIST[INT32[300,100],INT64[7,1]]");
  std::ostringstream os;
  // Streaming prints the enumerator name, or CounterId(n) for a value that has no name.
  os << HTTP::MultiClient::State_Listen << " " << static_cast<HTTP::MultiClient::CounterId>(500);
  EXPECT_EQ(os.str(), "State_Listen CounterId(500)");
}

TEST(Results, RuntimeStatus) {
  Stream::RuntimeStatusResult status;
  // The timestamp is set at construction, so it is above zero and is copied into the expected
  // text.
  EXPECT_GT(status.mTimestamp, 0);
  const std::string stamp = "LIST[INT64[" + std::to_string(status.mTimestamp) + "],";
  // The status ids are 1, 100 and 101, with default values 1, 0 and 0. After setActive(true) and
  // setError(3, 4) the values become 2, 3 and 4.
  EXPECT_EQ(Of(Pack(status)), stamp + "LIST[INT32[1,100,101],INT32[1,0,0]]]");
  status.setActive(true);
  status.setError(static_cast<Stream::TransmitErrorStatus>(3), static_cast<Stream::TransmitErrorSource>(4));
  EXPECT_EQ(Of(Pack(status)), stamp + "LIST[INT32[1,100,101],INT32[2,3,4]]]");
}

TEST(Results, CounterNames) {
  struct Case {
    std::string got, expected;
  };
  // Each family formats an unnamed id in its own way: Frame.CounterId(n), Trigger::CounterId(n),
  // UNKNOWN for Stream, and plain CounterId(n) for the rest. One number can name different
  // counters, as 190 and 220 show.
  const Case cases[] = {
      {Frame::ConvertCounterId(static_cast<Frame::CounterId>(180)), "Frame.CounterId(180)"},
      {Frame::ConvertCounterId(Frame::IntervalDuration), "IntervalDuration"},
      {Trigger::ConvertTriggerCounterId(static_cast<Trigger::CounterId>(180)), "Trigger::CounterId(180)"},
      {Stream::ConvertCounterId(static_cast<Stream::CounterId>(180)), "UNKNOWN"},
      {Stream::ConvertCounterId(Stream::FramesizeMaximum), "FramesizeMaximum"},
      {OutOfSequence::ConvertCounterId(static_cast<OutOfSequence::CounterId>(200)), "CounterId(200)"},
      {OutOfSequence::ConvertCounterId(static_cast<OutOfSequence::CounterId>(190)), "IntervalDuration"},
      {Latency::Tracker::ConvertCounterId(static_cast<Latency::Tracker::CounterId>(280)), "PacketCountAboveMaximum"},
      {Latency::Tracker::ConvertCounterId(static_cast<Latency::Tracker::CounterId>(220)), "RangeMinimum"},
      {Latency::Basic::ConvertCounterId(static_cast<Latency::Basic::CounterId>(190)), "MaximumLatency"},
      {Latency::Basic::ConvertCounterId(static_cast<Latency::Basic::CounterId>(220)), "IntervalDuration"},
      {SizeDistribution::ConvertCounterId(SizeDistribution::PacketCountBelowMinimum), "PacketCountBelowMinimum"},
      {SizeDistribution::ConvertCounterId(static_cast<SizeDistribution::CounterId>(190)), "CounterId(190)"},
      {Capture::ConvertStatusInfoId(Capture::Duration), "Duration"},
      {Capture::ConvertStatusInfoId(static_cast<Capture::StatusInfoId>(150)), "StatusInfoId(150)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
  std::ostringstream os;
  os << Frame::ByteCount << "," << Stream::TimestampLast;
  EXPECT_EQ(os.str(), "ByteCount,TimestampLast");
}

// The counters 100 to 160 (and 170 to 200 of the latency families) come from shared lists:
// every family must name them alike.
TEST(Results, CommonCounterNamesInEveryFamily) {
  // The shared ids and the name every family must give each of them.
  const std::pair<int, const char*> common[] = {
      {100, "PacketCount"},   {110, "ByteCount"},        {120, "Timestamp"},        {130, "TimestampFirst"},
      {140, "TimestampLast"}, {150, "FramesizeMinimum"}, {160, "FramesizeMaximum"},
  };
  using Namer = std::string (*)(int);
  // Captureless lambdas convert to the plain function pointer Namer, so every family fits in one
  // array.
  const std::pair<const char*, Namer> families[] = {
      {"Frame", [](int v) { return Frame::ConvertCounterId(static_cast<Frame::CounterId>(v)); }},
      {"Trigger", [](int v) { return Trigger::ConvertTriggerCounterId(static_cast<Trigger::CounterId>(v)); }},
      {"Stream", [](int v) { return Stream::ConvertCounterId(static_cast<Stream::CounterId>(v)); }},
      {"Basic", [](int v) { return Latency::Basic::ConvertCounterId(static_cast<Latency::Basic::CounterId>(v)); }},
      {"Tracker",
       [](int v) { return Latency::Tracker::ConvertCounterId(static_cast<Latency::Tracker::CounterId>(v)); }},
      {"OutOfSequence",
       [](int v) { return OutOfSequence::ConvertCounterId(static_cast<OutOfSequence::CounterId>(v)); }},
      {"SizeDistribution",
       [](int v) { return SizeDistribution::ConvertCounterId(static_cast<SizeDistribution::CounterId>(v)); }},
  };
  for (const auto& family : families)
    for (const auto& counter : common) EXPECT_EQ(family.second(counter.first), counter.second) << family.first;
  const std::pair<int, const char*> latency[] = {
      {170, "MinimumLatency"}, {180, "AverageLatency"}, {190, "MaximumLatency"}, {200, "Jitter"}};
  // Indices 3 and 4 are Basic and Tracker, the two latency families.
  for (std::size_t i : {3, 4})
    for (const auto& counter : latency)
      EXPECT_EQ(families[i].second(counter.first), counter.second) << families[i].first;
  EXPECT_EQ(Latency::Tracker::FramesizeMinimum, 150);
  EXPECT_EQ(Latency::Basic::Jitter, 200);
  EXPECT_EQ(SizeDistribution::TimestampFirst, 130);
}

TEST(CaptureRecords, Packing) {
  Capture::FrameInfo frame;
  frame.mTimestamp = 7;
  frame.mBytes = {0x01, 0x00, 0x02};
  // Read as elements rather than through TreeText, because the payload holds a zero byte.
  const auto packed = Pack(frame).elements<RPC::RecursiveAttribute>();
  EXPECT_EQ(packed.at(0).elements<long>(), std::vector<long>{7});
  // The bytes go out as one STRING of length 3, with the zero byte kept.
  EXPECT_EQ(packed.at(1).elements<std::string>(), std::vector<std::string>{std::string("\x01\x00\x02", 3)});
  Capture::CaptureResult empty;
  empty.mTimestamp = 11;
  EXPECT_EQ(Of(Pack(empty)), "LIST[INT64[11],LIST[]]");
  // PackStatus pairs ids with values by position.
  EXPECT_EQ(Of(Capture::PackStatus({Capture::PacketCount, Capture::State}, {5, 1})),
            "LIST[INT32[100,140],INT64[5,1]]");
}

TEST(EchoRecords, PackingOfBothFamilies) {
  ICMPv4::ICMPv4Result result;
  result.timestamp = 1700000000000000000L;
  result.snapshot = {1, 2, 3, 4};
  // Each of the snapshot's four values becomes its own INT64 element, unlike counter maps, which
  // pack their values into one element.
  EXPECT_EQ(Of(Pack(result)), "LIST[INT64[1700000000000000000],LIST[INT64[1],INT64[2],INT64[3],INT64[4]]]");
  EXPECT_EQ(Of(Pack(ICMPv6::Snapshot())), "LIST[INT64[0],INT64[0],INT64[0],INT64[0]]");
  // A "/Batch" answer: one element per object, an empty list for none.
  EXPECT_EQ(Of(RPC::Pack(std::vector<ICMPv6::ICMPv6Result>())), "LIST[]");
  // One snapshot in a vector gives one list around its list.
  EXPECT_EQ(Of(RPC::Pack(std::vector<ICMPv4::Snapshot>{{5, 0, 0, 5}})),
            "LIST[LIST[INT64[5],INT64[0],INT64[0],INT64[5]]]");
}

TEST(InterfaceDescriptor, PackAndUnpack) {
  Server::PhysicalInterfaceDescriptor d;
  // An empty string id packs as STRING[""] and a numeric id as INT64; the unset interface id list
  // packs as an empty INT32 element.
  d.setServerId(RPC::RemoteId(std::string()));
  d.setPhysicalInterfaceId(RPC::RemoteId(3L));
  d.setInterfaceType("nontrunk");
  d.setLinkStatus("online");
  d.setMACAddress("00:11:22:33:44:55");
  d.setVendorName("V");
  d.setProductName("P");
  const auto packed = Pack(d);
  EXPECT_EQ(Of(packed), "LIST[STRING[\"\"],INT64[3],INT32[],STRING[\"nontrunk\"],STRING[\"online\"],"
                        "STRING[\"00:11:22:33:44:55\"],STRING[\"V\"],STRING[\"P\"]]");
  Server::PhysicalInterfaceDescriptor back;
  // Unpack reads the fields back by position, so the empty INT32 element yields no interface ids.
  Unpack(packed, back);
  EXPECT_TRUE(back.getInterfaceIds().empty());
  EXPECT_EQ(back.getPhysicalInterfaceId().asInt64(), 3);
  EXPECT_EQ(back.getProductName(), "P");

  d.setInterfaceIds({RPC::RemoteId(std::string("eth0")), RPC::RemoteId(std::string("eth1"))});
  EXPECT_NE(Of(Pack(d)).find("STRING[\"eth0\",\"eth1\"]"), std::string::npos);

  // Dropping the product name leaves seven children.
  auto seven = packed.elements<RPC::RecursiveAttribute>();
  seven.pop_back();
  Server::PhysicalInterfaceDescriptor partial;
  try {
    // Fields are read in order by index: the vendor name at index 6 is stored before the read of
    // index 7 throws.
    Unpack(RPC::RecursiveAttribute(seven), partial);
    FAIL();
  } catch (const std::out_of_range& e) {
    // The exact out_of_range text of std::vector::at as written by the standard library in use.
    EXPECT_STREQ(e.what(), "vector::_M_range_check: __n (which is 7) >= this->size() (which is 7)");
  }
  EXPECT_EQ(partial.getVendorName(), "V");
}
