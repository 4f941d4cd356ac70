/*
 * Tests for the packet capture, capture reader, trigger capture, in-memory and file packet dumps
 * and the dump file writer, each checked byte by byte against what lands in files or streams. The
 * global object below sets KQDATACAPTUREPATH to a temporary directory during static
 * initialisation, so every capture and dump file these tests make lands there and goes with it
 * when the process exits. ReadFile and Le32 take the written bytes apart, and Numbered builds
 * frames whose bytes differ so misplaced data shows up.
 */
#include <Calverin/Engine/BPFFilter.h>
#include <Calverin/Engine/CaptureReader.h>
#include <Calverin/Engine/PCAPBufferPool.h>
#include <Calverin/Engine/PacketCapture.h>
#include <Calverin/Engine/PacketDump.h>
#include <Calverin/Engine/PacketDumpFileWriter.h>
#include <Calverin/Engine/PcapFormat.h>
#include <Calverin/Engine/Trigger.h>

#include "AnalysisFrames.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace Calverin {
namespace {

using namespace Testing;

// The capture directory is read once per process: set before any test runs.
struct CaptureDirectory {
  // The overwrite flag 1 replaces any value inherited from the environment, so captures never land
  // outside the temporary directory.
  CaptureDirectory() { ::setenv("KQDATACAPTUREPATH", dir.path().c_str(), 1); }
  TempDirectory dir;
};
// A namespace-scope global, so it is built before main and gtest, and its TempDirectory removes
// the directory at process exit.
CaptureDirectory gCaptureDirectory;

// A missing file leaves the stream failed and yields empty bytes; the tests rely on this to check
// that files were deleted.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Byte i is seed + i modulo 256, so a 1514-byte frame wraps several times.
Bytes Numbered(size_t size, uint8_t seed) {
  Bytes f(size);
  for (size_t i = 0; i < size; ++i) f[i] = static_cast<uint8_t>(seed + i);
  return f;
}

TEST(PacketCaptureTest, RecordsAreLaidOutByteByByte) {
  PacketCapture capture;
  EXPECT_NE(std::string::npos, capture.getFileName().find(gCaptureDirectory.dir.path() + "/Capture_"));
  capture.start();
  const Bytes frame = Numbered(60, 1);
  capture.add_packet(Entry(frame, 1500000000), true);
  capture.stop();  // the file holds every counted frame once the capture stops
  const Bytes file = ReadFile(capture.getFileName());
  // The record header holds the receive time 1500000000 little-endian (0x59682F00) in its first
  // bytes and the frame length 60 (0x3C) at bytes 12 to 15.
  const Bytes header = {0x00, 0x2F, 0x68, 0x59, 0, 0, 0, 0, 0, 0, 0, 0, 0x3C, 0, 0, 0};
  // 16 header bytes plus the 60-byte frame.
  ASSERT_EQ(76u, file.size());
  EXPECT_EQ(header, Bytes(file.begin(), file.begin() + 16));
  EXPECT_EQ(frame, Bytes(file.begin() + 16, file.end()));
  const std::string name = capture.getFileName();
  { PacketCapture gone(std::move(name)); }
  EXPECT_TRUE(ReadFile(name).empty());  // the file goes with its capture
}

TEST(PacketCaptureTest, ReadsBackFramesByPosition) {
  PacketCapture capture;
  const PacketCapture::Status fresh = capture.getStatus();
  EXPECT_EQ(0u, fresh.mFrames);
  EXPECT_EQ(0, fresh.mElapsed);
  EXPECT_EQ(PacketCapture::kStateStopped, fresh.mState);
  capture.start();
  // Sizes 60 + 1514 + 99 give the 1673 bytes checked further down.
  const std::vector<Bytes> frames = {Numbered(60, 1), Numbered(1514, 7), Numbered(99, 3)};
  for (size_t i = 0; i < frames.size(); ++i) capture.add_packet(Entry(frames[i], 1000 + static_cast<int64_t>(i)), false);
  EXPECT_EQ(PacketCapture::kStateCapturing, capture.getStatus().mState);
  EXPECT_EQ(3u, capture.getFrames(0, 10).size());
  // A start position equal to the frame count is past the end and returns nothing.
  EXPECT_TRUE(capture.getFrames(3, 10).empty());
  const auto second = capture.getFrames(1, 1);
  ASSERT_EQ(1u, second.size());
  EXPECT_EQ(frames[1], second[0].mData);
  // The second frame was added with receive time 1000 + 1.
  EXPECT_EQ(1001u, second[0].mReceiveTime);
  capture.start();  // running: nothing changes
  EXPECT_EQ(3u, capture.getStatus().mFrames);
  EXPECT_EQ(1673u, capture.getStatus().mBytes);
  capture.stop();
  const int64_t elapsed = capture.getStatus().mElapsed;
  capture.clear();
  EXPECT_EQ(0u, capture.getStatus().mFrames);
  // clear drops the frames but keeps the elapsed time of the stopped run.
  EXPECT_EQ(elapsed, capture.getStatus().mElapsed);
  EXPECT_TRUE(capture.getFrames(0, 1).empty());
}

TEST(PacketCaptureTest, ReaderChecksHeaders) {
  const std::string path = gCaptureDirectory.dir.path() + "/bad.out";
  {
    std::ofstream out(path, std::ios::binary);
    // The length field at bytes 12 and 13 is 0xFFFF; the reader must reject it even though 65535
    // bytes really follow.
    const uint8_t header[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0};  // length 65535
    out.write(reinterpret_cast<const char*>(header), 16);
    out << std::string(65535, 'x');
  }
  {
    CaptureReader reader(path);
    try {
      reader.read_current();
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ("CaptureReader::read_current: Failed to read packet header from capture file (invalid length).",
                   e.what());
    }
  }
  CaptureReader skipping(path);
  // Skipping the single record leaves nothing to read, so the next read must throw.
  skipping.skip_packets(1);
  EXPECT_THROW(skipping.read_current(), std::runtime_error);
  try {
    CaptureReader missing(path + ".none");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ("Capture file not found: " + path + ".none", e.what());
  }
}

TEST(PacketCaptureTest, RefusesToStartWithoutDirectory) {
  // An empty capture directory, so start has nowhere to write.
  PacketCapture capture{std::string()};
  EXPECT_THROW(capture.start(), std::runtime_error);
  EXPECT_FALSE(capture.isCapturing());
}

TEST(PacketCaptureTest, TriggerCapturesMatchingFramesOncePerGroup) {
  Trigger trigger;
  // Both frames below go to port 2, so the filter lets each through and each is captured exactly
  // once.
  trigger.setFilter(Filter::Create("udp dst port 2"));
  Trigger::Lock lock(trigger);
  trigger.setCaptureEnabled(lock, true);
  EXPECT_TRUE(trigger.needsPerFrameProcessing());
  trigger.startCapture(lock);
  const Bytes a = Udp4(1, 2, 80), b = Udp4(1, 2, 200);
  RxPacketGroup group;
  group.add(Entry(a, 5));
  group.add(Entry(b, 6));
  trigger.process_matching_packets(lock, group, std::chrono::system_clock::now());
  const auto frames = trigger.getCapturedFrames(lock, 0, 10);
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ(a, frames[0].mData);
  EXPECT_EQ(b, frames[1].mData);
  EXPECT_EQ(2u, trigger.getCaptureStatus(lock).mFrames);
  trigger.setCaptureEnabled(lock, false);
  // Disabling capture drops the capture, so its status is no longer available.
  EXPECT_THROW(trigger.getCaptureStatus(lock), std::runtime_error);
}

TEST(PacketCaptureTest, TriggerDropsItsCaptureWithFramesStillOnTheirWay) {
  Trigger trigger;
  Trigger::Lock lock(trigger);
  trigger.setCaptureEnabled(lock, true);
  trigger.startCapture(lock);
  const Bytes frame = Udp4(1, 2, 1500);
  RxPacketGroup group;
  for (int i = 0; i < 32; ++i) group.add(Entry(frame, i));
  // 100 groups of 32 frames of 1500 bytes, 4.8 MB in all, leave the writer with work still queued
  // when capture is disabled.
  for (int i = 0; i < 100; ++i) trigger.process_matching_packets(lock, group, std::chrono::system_clock::now());
  const auto captureFiles = [] {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(gCaptureDirectory.dir.path())) {
      // rfind with position 0 matches only at the start, i.e. a prefix test.
      n += entry.path().filename().string().rfind("Capture_", 0) == 0;
    }
    return n;
  };
  EXPECT_EQ(1, captureFiles());
  trigger.setCaptureEnabled(lock, false);  // ends the capture's writer, pending chunks and all
  EXPECT_FALSE(trigger.needsPerFrameProcessing());
  EXPECT_FALSE(trigger.hasCapture(lock));
  EXPECT_EQ(0, captureFiles());
  trigger.setCaptureEnabled(lock, true);
  trigger.startCapture(lock);
  trigger.process_matching_packets(lock, group, std::chrono::system_clock::now());
  // The new capture counts from zero: one group gives 32 frames and 32 × 1500 = 48000 bytes.
  EXPECT_EQ(32u, trigger.getCaptureStatus(lock).mFrames);
  EXPECT_EQ(32u * 1500u, trigger.getCaptureStatus(lock).mBytes);
}

// Builds a little-endian 32-bit value by starting at the highest byte and shifting each lower byte
// in below it.
uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
  return v;
}

TEST(PacketDumpTest, MemoryDumpStreamsHeaderAndCutRecords) {
  PCAPBufferPool pool(4);
  PacketDumpConfig config;
  config.mPool = &pool;
  // Frames longer than 100 bytes are cut, so the 1514-byte frame is stored as 100 bytes.
  config.mSnapshotLength = 100;
  PacketDump dump(config);
  const Bytes frame = Numbered(1514, 0);
  dump.offer(frame.data(), 1514, PacketInfo());
  // The stream can be split anywhere; the 10-byte head and the rest joined must equal the whole.
  const std::string first = dump.consume_data(10);
  ASSERT_EQ(10u, first.size());
  const std::string rest = dump.consume_data(1000);
  const std::string stream = first + rest;
  // A 24-byte pcap file header, one 16-byte record header and the 100 cut bytes.
  ASSERT_EQ(24u + 16u + 100u, stream.size());
  EXPECT_EQ(0xA1B2C3D4u, Le32(stream, 0));
  // The file header's snapshot length reads 65535 although the dump cuts at 100; link type 1
  // follows at offset 20.
  EXPECT_EQ(65535u, Le32(stream, 16));
  EXPECT_EQ(1u, Le32(stream, 20));
  // Record header fields at offsets 8 and 12 hold the stored length 100 and the original length
  // 1514.
  EXPECT_EQ(100u, Le32(stream, 24 + 8));
  EXPECT_EQ(1514u, Le32(stream, 24 + 12));
  EXPECT_EQ(4u, pool.available());  // read to its end: back in the pool
  EXPECT_EQ(1u, dump.getStored());
}

TEST(PacketDumpTest, MemoryDumpSpillsIntoBuffersAndCountsDrops) {
  LogCapture capture(Logging::WARNING);
  PCAPBufferPool pool(2);
  PacketDumpConfig config;
  config.mPool = &pool;
  // The snapshot length exceeds the frames, so each 600000-byte frame is stored whole and takes a
  // buffer of its own.
  config.mSnapshotLength = 1000000;
  PacketDump dump(config);
  const Bytes big = Numbered(600000, 0);
  dump.offer(big.data(), 600000, PacketInfo());  // first buffer
  dump.offer(big.data(), 600000, PacketInfo());  // second buffer
  dump.offer(big.data(), 600000, PacketInfo());  // pool empty
  EXPECT_EQ(2u, dump.getStored());
  EXPECT_EQ(1u, dump.getDropped());
  EXPECT_TRUE(capture.texts().empty());  // an empty pool is not logged
  const std::string head = dump.consume_data(2000000);
  EXPECT_EQ(24u + 16u + 600000u, head.size());  // one buffer at most per call
  dump.offer(big.data(), 600000, PacketInfo());  // a freed buffer takes it
  EXPECT_EQ(3u, dump.getStored());
  const Bytes huge(1048561, 0);
  dump.consume_data(2000000);
  dump.offer(huge.data(), static_cast<uint32_t>(huge.size()), PacketInfo());
  EXPECT_EQ(2u, dump.getDropped());
  // Unlike an empty pool, a frame too big for a buffer is logged.
  EXPECT_TRUE(capture.contains("PacketDump: we received a buffer that is too small to add our packet. Dropping packet."));
}

TEST(PacketDumpTest, FilterSelectsFrames) {
  PCAPBufferPool pool(2);
  PacketDumpConfig config;
  config.mPool = &pool;
  config.mFilter = "udp dst port 2";
  PacketDump dump(config);
  for (unsigned port : {2u, 3u, 2u}) {
    const Bytes f = Udp4(1, port);
    const RxPacket e = Entry(f);
    dump.offer(e.mData, e.mLength, e.mPacketInfo);
  }
  EXPECT_EQ(2u, dump.getStored());
  // The port number is missing, so compiling the filter fails when the dump is built.
  config.mFilter = "udp dst port";
  EXPECT_THROW(PacketDump{config}, BPFFilter::BadFilter);
}

TEST(PacketDumpTest, FileWriterCountsFullBufferAsDropAndDrainsOnStop) {
  const std::string path = gCaptureDirectory.dir.path() + "/writer.pcap";
  const Bytes frame = Numbered(100, 0);
  {
    // Each record takes 16 + 100 = 116 bytes; eight fit in 1000 (928) and a ninth would need 1044,
    // hence at least 8 accepted.
    PacketDumpFileWriter writer(path, 1000);
    int accepted = 0;
    for (int i = 0; i < 20; ++i) accepted += writer.push(frame.data(), 100);
    EXPECT_GE(accepted, 8);  // the writer thread may have emptied the buffer meanwhile
    EXPECT_LE(accepted, 20);
    writer.stop();
    const Bytes file = ReadFile(path);
    // The 24-byte file header plus one 116-byte record per accepted push, all written once stop
    // returns.
    EXPECT_EQ(24u + static_cast<size_t>(accepted) * 116u, file.size());
    EXPECT_FALSE(writer.push(frame.data(), 100));
  }
  // A 50-byte buffer can never hold a 116-byte record, so the push fails at once.
  PacketDumpFileWriter tiny(path, 50);
  EXPECT_FALSE(tiny.push(frame.data(), 100));
}

TEST(PacketDumpTest, FileDumpIsReadBackAndNeedsCaptureDirectory) {
  PacketDumpConfig config;
  config.mFileName = gCaptureDirectory.dir.path() + "/dump.pcap";
  config.mSnapshotLength = 64;
  {
    PacketDump dump(config);
    const Bytes f = Udp4(1, 2, 200);
    dump.offer(f.data(), 200, PacketInfo());
    std::string stream;
    // File data arrives asynchronously, so the stream is polled for up to 200 rounds of 10 ms
    // until header and record are complete.
    for (int i = 0; i < 200 && stream.size() < 24 + 16 + 64; ++i) {
      stream += dump.consume_data(4096);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(24u + 16u + 64u, stream.size());
    // Offsets 32 and 36 are the record's stored length (cut to 64) and original length 200.
    EXPECT_EQ(64u, Le32(stream, 32));
    EXPECT_EQ(200u, Le32(stream, 36));
  }
  EXPECT_TRUE(ReadFile(config.mFileName).empty());  // deleted with the dump
  ::unsetenv("KQDATACAPTUREPATH");
  // Without the capture directory a file dump cannot be made; the variable is restored afterwards
  // so later tests still find it.
  EXPECT_THROW(PacketDump{config}, std::runtime_error);
  ::setenv("KQDATACAPTUREPATH", gCaptureDirectory.dir.path().c_str(), 1);
}

}  // namespace
}  // namespace Calverin
