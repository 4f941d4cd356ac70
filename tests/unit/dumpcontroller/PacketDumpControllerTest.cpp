/*
 * Tests PacketDumpController on a server over the two software interfaces: default values, which
 * snapshot lengths and filters are taken, refusal of settings while running, the pcap stream built
 * from frames given to virtual0's receive path, checks on download counts, and how several dumps
 * relate. The fixture keeps each dump's remote id so that teardown can destroy those still
 * registered before it shuts the server down and deletes its directory. Frame builds test frames,
 * receive feeds them in, and drain reads getData until it returns an empty part.
 */
#include <Calverin/Engine/BPFFilter.h>
#include <Calverin/CPUConfig.h>
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Engine/FlowvaneInterface.h>
#include <Calverin/FlowvaneServer.h>
#include <Calverin/NodeLocalCPUConfig.h>
#include <Calverin/Controllers/PacketDumpController.h>
#include <Calverin/Engine/PacketInfo.h>
#include <Calverin/Engine/PhysicalInterfaceImpl.h>
#include <Calverin/PortLocalCPUConfig.h>
#include <Calverin/RPC/ServerObjectInterface.h>
#include <Calverin/Engine/RxBatch.h>
#include <Calverin/Engine/RxContext.h>
#include <Calverin/Engine/RxLock.h>
#include <Calverin/Engine/RxPacket.h>

#include <Failures.h>
#include <SoftwarePair.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Calverin;
namespace fs = std::filesystem;
namespace C = Calverin::Communication;

namespace {

using Calverin::Testing::FailureOf;
using Calverin::Testing::WhatOf;

using Bytes = std::vector<std::uint8_t>;

// pcap sizes: the stream starts with a 24-byte file header, and each record has a 16-byte header
// in front of its bytes.
constexpr std::size_t kFileHeader = 24;
constexpr std::size_t kRecordHeader = 16;

// An Ethernet/IPv4 frame of `size` bytes carrying `protocol` (1 ICMP, 17 UDP).
Bytes Frame(std::uint8_t protocol, std::size_t size = 98) {
  Bytes f(size, 0);
  // head fills the first 34 bytes and the rest of the frame stays zero; protocol sits at offset
  // 23, which the stream test reads back.
  const std::uint8_t head[] = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1, 0x08, 0x00,
                               0x45, 0,    0, static_cast<std::uint8_t>(size - 14), 0, 1, 0, 0, 64, protocol, 0, 0,
                               198, 18, 0, 1, 198, 18, 0, 2};
  std::copy(std::begin(head), std::end(head), f.begin());
  return f;
}

std::uint32_t Le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  // Reads the four bytes from the highest down, so the bytes D4 C3 B2 A1 give 0xA1B2C3D4.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

// A port server on the two software interfaces, without RPC clients.
class PacketDumpControllerTest : public ::testing::Test {
 protected:
  PacketDumpControllerTest() : mPath(fs::temp_directory_path() / ("fv-dump-" + std::to_string(::getpid()))) {
    Testing::SetUpSoftwarePair(mServer, mPath);
  }
  ~PacketDumpControllerTest() override {
    // A dump that a test has already destroyed is no longer found and is skipped.
    for (const RPC::RemoteId& id : mIds) {
      if (auto* dump = dynamic_cast<PacketDumpController*>(RPC::ServerObjectInterface::FindInterfaceById(id)))
        dump->destroy();
    }
    // The dumps go first, while the server they are attached to is still up.
    mServer.shutdown();
    fs::remove_all(mPath);
  }

  PacketDumpController& makeDump(const std::string& interface = "virtual0") {
    PacketDumpController& dump = PacketDumpController::Create(FlowvaneInterface::GetByName(interface));
    // Recorded so that teardown can destroy the dump.
    mIds.push_back(dump.getRemoteId());
    return dump;
  }

  // Hands the frames to virtual0's receive path as its receive thread would: sorted into a
  // batch, the group-addressed side delivered first.
  static void receive(const std::vector<Bytes>& frames) {
    FlowvaneInterface& interface = FlowvaneInterface::GetByName("virtual0");
    // Every frame goes into slot 0; p.mData points into the caller's vector, which outlives the
    // call.
    RxBatch batch(1);
    for (const Bytes& f : frames) {
      RxPacket p;
      p.mData = f.data();
      p.mLength = static_cast<std::uint32_t>(f.size());
      p.mPacketInfo = ClassifyFrame(f.data(), p.mLength);
      batch.add_packet(0, p);
    }
    // The port's first receive context; at throws if it has none.
    RxContext& context = *interface.getEngine().getRxContexts(interface.getPortIndex()).at(0);
    RxLock lock(context);
    const auto now = std::chrono::system_clock::now();
    context.process_multicast_batch(lock, batch.mMulticast.mBatches[0], now);
    context.process_unicast_batch(lock, batch.mUnicast.mBatches[0], now);
  }

  // Everything waiting, part by part.
  static std::string drain(PacketDumpController& dump) {
    std::string stream;
    // Reads in 1 MiB parts until getData returns an empty string.
    for (std::string part = dump.getData(1 << 20); !part.empty(); part = dump.getData(1 << 20)) stream += part;
    return stream;
  }

  fs::path mPath;
  FlowvaneServer mServer;
  std::vector<RPC::RemoteId> mIds;
};

}  // namespace

TEST_F(PacketDumpControllerTest, DefaultsAndRefusedSettingsLeaveTheOldValue) {
  PacketDumpController& dump = makeDump();
  EXPECT_EQ(dump.getRemoteId().toString().rfind("Calverin::PacketDumpController_", 0), 0u);
  EXPECT_EQ(dump.getSnapshotLength(), 128000);
  EXPECT_EQ(dump.getFilter(), "");
  EXPECT_FALSE(dump.isRunning());

  // Both bounds are taken; 64 is set last and stays in place for the refused values below.
  for (std::int32_t good : {1, 1000000, 64}) {
    dump.setSnapshotLength(good);
    EXPECT_EQ(dump.getSnapshotLength(), good);
  }
  // Each value outside 1..1000000 throws ConfigError and leaves 64 as it was.
  for (std::int32_t bad : {0, -1, 1000001, std::numeric_limits<std::int32_t>::min()}) {
    EXPECT_EQ(FailureOf<C::ConfigError>([&] { dump.setSnapshotLength(bad); }),
              "Invalid snapshot length. (Minimum is 1. Maximum is 1000000.")
        << bad;
    EXPECT_EQ(dump.getSnapshotLength(), 64);
  }

  dump.setFilter("icmp");
  EXPECT_EQ(dump.getFilter(), "icmp");
  // A filter that does not compile throws BadFilter carrying its text, and the old filter stays.
  try {
    dump.setFilter("udp dst port");
    ADD_FAILURE() << "a filter that does not compile was taken";
  } catch (const BPFFilter::BadFilter& e) {
    EXPECT_EQ(e.getFilter(), "udp dst port");
  }
  EXPECT_EQ(dump.getFilter(), "icmp");
  dump.setFilter("");
  EXPECT_EQ(dump.getFilter(), "");

  EXPECT_EQ(WhatOf<std::runtime_error>([&] { dump.getData(100); }), "PacketDump is not active");
  // Calls through a const reference reach the const overloads, which refuse in the same way.
  const ControllerInterface& asConst = dump;
  EXPECT_EQ(WhatOf<std::runtime_error>([&] { dump.getProtocolStack(); }),
            "PacketDumpController::getProtocolStack: not available");
  EXPECT_EQ(WhatOf<std::runtime_error>([&] { asConst.getProtocolStack(); }),
            "PacketDumpController::getProtocolStack: not available");
  EXPECT_EQ(WhatOf<std::runtime_error>([&] { dump.getFlowvanePortController(); }),
            "PacketDumpController::getFlowvanePortController: not available");
  EXPECT_EQ(WhatOf<std::runtime_error>([&] { asConst.getFlowvanePortController(); }),
            "PacketDumpController::getFlowvanePortController: not available");
}

TEST_F(PacketDumpControllerTest, ConfigurationIsRefusedOnlyWhileRunning) {
  PacketDumpController& dump = makeDump();
  // Calling stop on a dump that is not running does nothing.
  dump.stop();  // stopped already: nothing happens
  dump.start();
  EXPECT_TRUE(dump.isRunning());
  EXPECT_THROW(dump.setFilter("udp"), C::ConfigAttemptedDuringRun);
  EXPECT_THROW(dump.setSnapshotLength(100), C::ConfigAttemptedDuringRun);
  // The refused settings left the defaults as they were.
  EXPECT_EQ(dump.getFilter(), "");
  EXPECT_EQ(dump.getSnapshotLength(), 128000);
  dump.stop();
  dump.setFilter("udp");
  dump.setSnapshotLength(100);
  EXPECT_EQ(dump.getFilter(), "udp");
  EXPECT_EQ(dump.getSnapshotLength(), 100);
  // Once stopped, the dump is not active again and getData throws.
  EXPECT_EQ(WhatOf<std::runtime_error>([&] { dump.getData(100); }), "PacketDump is not active");
}

TEST_F(PacketDumpControllerTest, StreamStartsWithAHeaderAndHoldsOnlyFilteredCutFrames) {
  PacketDumpController& dump = makeDump();
  dump.setFilter("icmp");
  dump.setSnapshotLength(60);
  dump.start();
  EXPECT_EQ(dump.getData(1000), "");  // nothing recorded yet: not even the header
  // With the icmp filter only the first and third frames are kept; the snapshot length 60 cuts the
  // 98-byte frame to 60, and the 42-byte frame is kept whole: 24 + 16 + 60 + 16 + 42 = 158 bytes.
  receive({Frame(1, 98), Frame(17, 98), Frame(1, 42)});

  EXPECT_EQ(dump.getData(0), "");  // consumes nothing
  dump.start();                    // running: keeps the dump and its data
  const std::string stream = drain(dump);
  ASSERT_EQ(stream.size(), kFileHeader + kRecordHeader + 60 + kRecordHeader + 42);
  // The magic number read little-endian; the link type is at offset 20.
  EXPECT_EQ(Le32(stream, 0), 0xA1B2C3D4u);
  EXPECT_EQ(Le32(stream, 20), 1u);                          // Ethernet
  // Bytes 8 and 12 of a record header hold the captured length and the length on the wire.
  EXPECT_EQ(Le32(stream, kFileHeader + 8), 60u);            // captured
  EXPECT_EQ(Le32(stream, kFileHeader + 12), 98u);           // on the wire
  const std::size_t second = kFileHeader + kRecordHeader + 60;
  EXPECT_EQ(Le32(stream, second + 8), 42u);
  // Offset 23 of the second frame is the protocol byte, 1 for ICMP.
  EXPECT_EQ(static_cast<std::uint8_t>(stream[second + kRecordHeader + 23]), 1);  // ICMP

  // A new start begins a new stream with its own header; undownloaded data goes with stop.
  receive({Frame(1)});
  // Stop drops the record that was not downloaded, so the new stream holds its header and the one
  // record after the restart: 24 + 16 + 60.
  dump.stop();
  dump.start();
  receive({Frame(1)});
  const std::string again = drain(dump);
  ASSERT_EQ(again.size(), kFileHeader + kRecordHeader + 60);
  EXPECT_EQ(Le32(again, 0), 0xA1B2C3D4u);
}

TEST_F(PacketDumpControllerTest, DownloadCountsAreCheckedAndClampedBeforeAllocation) {
  PacketDumpController& dump = makeDump();
  dump.start();
  receive({Frame(17, 200)});
  const std::size_t total = kFileHeader + kRecordHeader + 200;
  // A negative count is refused and takes nothing from the stream.
  for (std::int32_t bad : {-1, std::numeric_limits<std::int32_t>::min()}) {
    // The message carries the refused count.
    EXPECT_EQ(FailureOf<C::ConfigError>([&] { dump.getData(bad); }), "Invalid byte count: " + std::to_string(bad));
  }
  const std::string head = dump.getData(10);
  EXPECT_EQ(head.size(), 10u);
  // The largest count yields only what is held (a reply sized by the count would be 2 GiB).
  const std::string rest = dump.getData(std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(rest.size(), total - 10);
  EXPECT_LT(rest.capacity(), std::size_t{1} << 20);
  EXPECT_EQ(dump.getData(std::numeric_limits<std::int32_t>::max()), "");
}

TEST_F(PacketDumpControllerTest, DumpsOfOneInterfaceAreIndependentAndDestroyUnregisters) {
  PacketDumpController& first = makeDump();
  PacketDumpController& second = makeDump();
  PacketDumpController& elsewhere = makeDump("virtual1");
  EXPECT_NE(first.getRemoteId(), second.getRemoteId());
  first.setFilter("udp");
  first.start();
  second.start();
  elsewhere.start();
  // first, filtered to udp, keeps only the second frame; second keeps both; the dump on virtual1
  // gets no frames, so no header either.
  receive({Frame(1), Frame(17)});
  EXPECT_EQ(drain(first).size(), kFileHeader + kRecordHeader + 98);
  EXPECT_EQ(drain(second).size(), kFileHeader + 2 * (kRecordHeader + 98));
  EXPECT_EQ(drain(elsewhere), "");

  const RPC::RemoteId id = first.getRemoteId();
  // Its id is then gone from the registry, so teardown skips it.
  first.destroy();  // running: stopped and detached before it goes
  EXPECT_EQ(RPC::ServerObjectInterface::FindInterfaceById(id), nullptr);
  receive({Frame(17)});
  // second already sent its header, so only the new record of 16 + 98 bytes follows.
  EXPECT_EQ(drain(second).size(), kRecordHeader + 98);
}
