#include <Calverin/Engine/CaptureFileWriter.h>
#include <Calverin/Engine/PacketCapture.h>
#include <Calverin/Engine/RxPacketGroup.h>

#include "CaptureFrames.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Calverin {
namespace {

using namespace Testing;

CaptureFileWriter::Limits Chunks(std::size_t bytes, std::size_t count) {
  CaptureFileWriter::Limits limits;
  limits.mChunkBytes = bytes;
  limits.mChunks = count;
  return limits;
}

// Adds frames first .. first + n - 1 of `size` bytes in groups of 32; receive time = number.
void AddFrames(PacketCapture& capture, uint32_t first, uint32_t n, std::size_t size) {
  for (uint32_t i = 0; i < n; ++i) {
    const CaptureBytes frame = NumberedFrame(first + i, size);
    capture.add_packet(Received(frame, first + i), i % 32 == 31 || i + 1 == n);
  }
}

CaptureBytes Records(uint32_t first, uint32_t n, std::size_t size) {
  CaptureBytes all;
  for (uint32_t i = first; i < first + n; ++i) {
    const CaptureBytes r = Record(NumberedFrame(i, size), i);
    all.insert(all.end(), r.begin(), r.end());
  }
  return all;
}

// The file's bytes once they are `expected` (the writer wrote them unasked), or after ten seconds.
CaptureBytes FileOnceItHolds(const std::string& name, const CaptureBytes& expected) {
  CaptureBytes file;
  for (int i = 0; i < 1000 && file != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    file = FileBytes(name);
  }
  return file;
}

class CaptureWriterTest : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir.path() + "/" + name; }
  TempDir dir;
};

TEST_F(CaptureWriterTest, StatusAndReadsFindEveryFrameAddedBefore) {
  // Small chunks: most frames have been handed to the writer, the last few are still in
  // the receive side's chunk when the status is asked for.
  for (const CaptureFileWriter::Limits limits : {Chunks(4096, 256), CaptureFileWriter::Limits()}) {
    PacketCapture capture(path("Capture_0.out"), limits);
    capture.start();
    uint32_t added = 0;
    for (const uint32_t n : {1u, 31u, 68u, 300u, 1600u}) {
      AddFrames(capture, added, n, 200);
      added += n;
      const PacketCapture::Status status = capture.getStatus();
      ASSERT_EQ(added, status.mFrames);
      EXPECT_EQ(added * 200ull, status.mBytes);
      const auto last = capture.getFrames(added - 1, 5);
      ASSERT_EQ(1u, last.size());
      EXPECT_EQ(NumberedFrame(added - 1, 200), last[0].mData);
      EXPECT_EQ(added - 1, last[0].mReceiveTime);
    }
    EXPECT_EQ(0u, capture.getRefusedFrames());  // the pool holds all of it
    const auto frames = capture.getFrames(0, added);
    ASSERT_EQ(added, frames.size());
    for (uint32_t i = 0; i < added; ++i) ASSERT_EQ(NumberedFrame(i, 200), frames[i].mData) << i;
    AddFrames(capture, added, 40, 200);
    capture.stop();  // what came before the stop is in the file
    EXPECT_EQ(Records(0, added + 40, 200), FileBytes(capture.getFileName()));
  }
}

TEST_F(CaptureWriterTest, ClearWhileCapturingDropsTheOldRunsPendingFrames) {
  PacketCapture capture(path("Capture_1.out"), Chunks(4096, 64));
  capture.start();
  AddFrames(capture, 0, 500, 200);  // about 25 chunks, most of them still queued
  capture.clear();
  EXPECT_TRUE(capture.isCapturing());
  AddFrames(capture, 1000, 10, 200);
  const PacketCapture::Status status = capture.getStatus();
  EXPECT_EQ(10u, status.mFrames);
  EXPECT_EQ(2000u, status.mBytes);
  const auto frames = capture.getFrames(0, 100);
  ASSERT_EQ(10u, frames.size());
  EXPECT_EQ(NumberedFrame(1000, 200), frames[0].mData);
  EXPECT_EQ(Records(1000, 10, 200), FileBytes(capture.getFileName()));
  // Stopped, then cleared: empty, and a new start counts afresh.
  capture.stop();
  capture.clear();
  EXPECT_EQ(0u, capture.getStatus().mFrames);
  EXPECT_TRUE(FileBytes(capture.getFileName()).empty());
  capture.start();
  AddFrames(capture, 7, 3, 60);
  capture.stop();
  EXPECT_EQ(Records(7, 3, 60), FileBytes(capture.getFileName()));
}

TEST_F(CaptureWriterTest, FramesAFullDeviceRefusesAreNotCounted) {
  struct stat device;
  if (::stat("/dev/full", &device) != 0) GTEST_SKIP() << "no /dev/full";
  const std::string name = path("Capture_full.out");
  ASSERT_EQ(0, ::symlink("/dev/full", name.c_str()));
  {
    PacketCapture capture(name);
    capture.start();
    AddFrames(capture, 0, 100, 200);
    const PacketCapture::Status status = capture.getStatus();
    EXPECT_EQ(0u, status.mFrames);
    EXPECT_EQ(0u, status.mBytes);
    EXPECT_TRUE(capture.getFrames(0, 10).empty());
  }
  EXPECT_NE(0, ::lstat(name.c_str(), &device));  // the capture's own name is gone
  EXPECT_EQ(0, ::stat("/dev/full", &device));    // and only that
}

// In a child process: the file may not grow beyond 10100 bytes, which is 50 whole records of 200
// bytes and a cut one. Returns which check failed, 0 when all held.
int CaptureIntoFileThatCannotGrow(const std::string& name) {
  std::signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit then fails with EFBIG
  const rlimit limit{10100, 10100};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
  PacketCapture capture(name, Chunks(4096, 64));
  capture.start();
  AddFrames(capture, 0, 100, 184);
  PacketCapture::Status status = capture.getStatus();
  if (status.mFrames != 50) return 1;
  if (status.mBytes != 50 * 184) return 2;
  if (FileBytes(name) != Records(0, 50, 184)) return 3;  // the cut record is gone again
  const auto frames = capture.getFrames(0, 100);
  if (frames.size() != 50 || frames[49].mData != NumberedFrame(49, 184)) return 4;
  AddFrames(capture, 100, 10, 184);
  status = capture.getStatus();
  if (status.mFrames != 50 || !capture.getFrames(50, 10).empty()) return 5;
  capture.clear();  // room again after a clear
  AddFrames(capture, 200, 3, 184);
  if (capture.getStatus().mFrames != 3 || FileBytes(name) != Records(200, 3, 184)) return 6;
  return 0;
}

TEST_F(CaptureWriterTest, FramesAFileThatCannotGrowRefusesAreNotCounted) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "forks; the capture's threads are checked by the concurrent tests";
#endif
  const std::string name = path("Capture_limited.out");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(CaptureIntoFileThatCannotGrow(name));
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(0, WEXITSTATUS(status)) << "the check that failed";
}

TEST_F(CaptureWriterTest, GoesWithItsFileWhilePendingChunksWait) {
  for (const bool stopped : {false, true}) {
    std::string name;
    {
      PacketCapture capture(path("Capture_2.out"), Chunks(4096, 512));
      name = capture.getFileName();
      capture.start();
      AddFrames(capture, 0, 5000, 200);  // about 250 chunks still on their way
      if (stopped) {
        capture.stop();
        AddFrames(capture, 0, 10, 200);  // not capturing: nothing is taken
        EXPECT_EQ(5000u, capture.getStatus().mFrames);
      }
    }
    struct stat gone;
    EXPECT_NE(0, ::stat(name.c_str(), &gone)) << stopped;
  }
}

TEST_F(CaptureWriterTest, ChunkThatHasWaitedLongEnoughReachesTheFileUnasked) {
  const std::string name = path("aged.out");
  CaptureFileWriter writer(name, CaptureFileWriter::Limits());
  const CaptureBytes a = NumberedFrame(1, 100), b = NumberedFrame(2, 100);
  const int64_t second = 1000000000;
  ASSERT_TRUE(writer.add(5 * second, a.data(), 100));
  writer.hand_over_if_older(5 * second + PacketCapture::kChunkAge - 1, PacketCapture::kChunkAge);
  ASSERT_TRUE(writer.add(6 * second, b.data(), 100));
  writer.hand_over_if_older(6 * second, PacketCapture::kChunkAge);
  CaptureBytes expected = Record(a, 5 * second);
  const CaptureBytes rb = Record(b, 6 * second);
  expected.insert(expected.end(), rb.begin(), rb.end());
  EXPECT_EQ(expected, FileOnceItHolds(name, expected));
  EXPECT_EQ(2u, writer.drain().mFrames);
}

// Frames first .. first + n - 1 of sizes 60, 61, ... in one group; receive time = number.
struct NumberedGroup {
  NumberedGroup(uint32_t first, uint32_t n) {
    for (uint32_t i = first; i < first + n; ++i) frames.push_back(NumberedFrame(i, 60 + i % 700));
    for (uint32_t i = 0; i < n; ++i) group.add(Received(frames[i], first + i));
  }
  std::vector<CaptureBytes> frames;
  RxPacketGroup group;
};

TEST_F(CaptureWriterTest, GroupsLandAsTheirFramesOneByOneWould) {
  // Chunks of 4096 bytes: small groups fit the open chunk whole, larger ones straddle it and
  // the next, the largest take several chunks.
  PacketCapture capture(path("Capture_groups.out"), Chunks(4096, 256));
  capture.start();
  CaptureBytes expected;
  uint32_t next = 0;
  for (const uint32_t n : {1u, 3u, 7u, 20u, 128u, 2u, 64u, 128u}) {
    const NumberedGroup numbered(next, n);  // gone after this round: the chunks hold copies
    capture.add_group(numbered.group);
    for (uint32_t i = 0; i < n; ++i) {
      const CaptureBytes r = Record(numbered.frames[i], next + i);
      expected.insert(expected.end(), r.begin(), r.end());
    }
    next += n;
  }
  const PacketCapture::Status status = capture.getStatus();
  EXPECT_EQ(next, status.mFrames);
  EXPECT_EQ(expected, FileBytes(capture.getFileName()));
  EXPECT_EQ(0u, capture.getRefusedFrames());
  capture.stop();
  const NumberedGroup late(next, 5);
  capture.add_group(late.group);  // stopped: nothing is taken
  EXPECT_EQ(next, capture.getStatus().mFrames);
}

TEST_F(CaptureWriterTest, QueuedChunksReachTheFileOnceTheirOldestFrameHasWaited) {
  // Full chunks wait for a few more before the writer is woken; a group that comes long after
  // the oldest of them wakes it, though no chunk of its own is old.
  const std::string name = path("queued.out");
  CaptureFileWriter writer(name, Chunks(1000, 64));
  const int64_t second = 1000000000;
  CaptureBytes expected;
  for (uint32_t i = 0; i < 2; ++i) {
    const CaptureBytes frame = NumberedFrame(i, 900);  // one record fills a chunk
    ASSERT_TRUE(writer.add(second + i, frame.data(), 900));
    const CaptureBytes r = Record(frame, second + i);
    expected.insert(expected.end(), r.begin(), r.end());
  }
  const CaptureBytes last = NumberedFrame(7, 900);
  ASSERT_TRUE(writer.add(second + PacketCapture::kChunkAge, last.data(), 900));
  writer.hand_over_if_older(second + PacketCapture::kChunkAge, PacketCapture::kChunkAge);
  const CaptureBytes r = Record(last, second + PacketCapture::kChunkAge);
  expected.insert(expected.end(), r.begin(), r.end());
  EXPECT_EQ(expected, FileOnceItHolds(name, expected));
  EXPECT_EQ(3u, writer.drain().mFrames);
}

TEST_F(CaptureWriterTest, WriterThatFallsBehindBoundsMemoryAndCountsOnlyWhatItWrote) {
  // A pipe nobody reads stands for a disk that does not keep up.
  const std::string name = path("slow.fifo");
  ASSERT_EQ(0, ::mkfifo(name.c_str(), 0600));
  const int reader = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ::fcntl(reader, F_SETPIPE_SZ, 4096);
  const int pipeSize = ::fcntl(reader, F_GETPIPE_SZ);
  ASSERT_GT(pipeSize, 0);
  std::vector<uint32_t> taken;
  CaptureBytes read;
  {
    CaptureFileWriter writer(name, Chunks(2000, 2));  // two records of 1000 bytes a chunk
    for (uint32_t i = 0; i < 200; ++i) {
      const CaptureBytes frame = NumberedFrame(i, 984);
      if (writer.add(i, frame.data(), 984)) taken.push_back(i);
    }
    // At most what the pipe holds, the chunk being written and the others: no more is queued.
    EXPECT_LE(taken.size(), static_cast<std::size_t>(pipeSize) / 1000 + 2 * 2);
    EXPECT_GE(taken.size(), 2u);
    EXPECT_EQ(200u - taken.size(), writer.getRefused());
    ::fcntl(reader, F_SETFL, 0);
    std::thread drainer([&] {
      uint8_t buffer[4096];
      while (read.size() < taken.size() * 1000) {
        const ssize_t n = ::read(reader, buffer, sizeof buffer);
        if (n <= 0) break;
        read.insert(read.end(), buffer, buffer + n);
      }
    });
    const CaptureFileWriter::Totals totals = writer.drain();
    drainer.join();
    EXPECT_EQ(taken.size(), totals.mFrames);
    EXPECT_EQ(taken.size() * 984, totals.mBytes);
  }
  ::close(reader);
  CaptureBytes expected;
  for (const uint32_t i : taken) {
    const CaptureBytes r = Record(NumberedFrame(i, 984), i);
    expected.insert(expected.end(), r.begin(), r.end());
  }
  EXPECT_EQ(expected, read);
}

TEST_F(CaptureWriterTest, FrameLargerThanAChunkIsRefused) {
  CaptureFileWriter writer(path("large.out"), Chunks(1000, 2));
  const CaptureBytes large = NumberedFrame(1, 985), fits = NumberedFrame(2, 984);
  EXPECT_FALSE(writer.add(1, large.data(), 985));
  EXPECT_TRUE(writer.add(2, fits.data(), 984));
  EXPECT_EQ(1u, writer.getRefused());
  EXPECT_EQ(1u, writer.drain().mFrames);
  EXPECT_EQ(Record(fits, 2), FileBytes(path("large.out")));
}

// The records are written in 16-byte blocks where the chunk is aligned for them and byte by
// byte at the ends: every length 0 .. 47 and a few larger, each from a frame at every offset
// from an aligned buffer, both one by one and as a group, must land as Record() writes them.
TEST(CaptureChunkTest, RecordsAreExactWhateverTheirLengthAndAlignment) {
  std::vector<uint32_t> lengths;
  for (uint32_t n = 0; n < 48; ++n) lengths.push_back(n);
  for (const uint32_t n : {63u, 64u, 65u, 127u, 128u, 129u, 1514u}) lengths.push_back(n);
  alignas(16) static uint8_t source[16 + 1514];
  for (std::size_t i = 0; i < sizeof source; ++i) source[i] = static_cast<uint8_t>(i * 7 + 3);
  for (const bool asGroup : {false, true}) {
    CaptureChunk chunk(1 << 20);
    CaptureBytes expected;
    std::vector<RxPacket> packets;
    uint64_t bytes = 0;
    int64_t time = -5;  // every bit of the time is written, the sign's among them
    for (uint32_t offset = 0; offset < 16; ++offset) {
      for (const uint32_t length : lengths) {
        RxPacket packet;
        packet.mData = source + offset;
        packet.mLength = length;
        packet.mReceiveTime = time;
        time += 0x0101010101LL;
        packets.push_back(packet);
        bytes += length;
        const CaptureBytes r = Record(CaptureBytes(source + offset, source + offset + length), packet.mReceiveTime);
        expected.insert(expected.end(), r.begin(), r.end());
      }
    }
    if (asGroup) {
      ASSERT_TRUE(chunk.fits(static_cast<uint32_t>(packets.size()), bytes));
      chunk.append(packets.data(), packets.data() + packets.size(), bytes);
    } else {
      for (const RxPacket& packet : packets) {
        ASSERT_TRUE(chunk.fits(packet.mLength));
        chunk.append(packet.mReceiveTime, packet.mData, packet.mLength);
      }
    }
    CaptureChunk::StoresVisible();
    EXPECT_EQ(packets.size(), chunk.getFrames());
    EXPECT_EQ(bytes, chunk.getBytes());
    EXPECT_EQ(expected, CaptureBytes(chunk.data(), chunk.data() + chunk.size())) << "as a group: " << asGroup;
  }
}

}  // namespace
}  // namespace Calverin
