#include <Calverin/Engine/PacketCapture.h>

#include "CaptureFrames.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace Calverin {
namespace {

using namespace Testing;

// A receive thread feeds the capture in groups while a control thread asks for the status,
// reads frames back, clears, stops and starts again, each under the lock that a trigger would hold. Every
// status must account for every frame added before it: taken and counted, or refused.
TEST(CaptureConcurrencyTest, StatusSeesEveryFrameTheReceiveThreadAddedBefore) {
  TempDir dir;
  CaptureFileWriter::Limits limits;
  limits.mChunkBytes = 8192;  // small, so that the writer sometimes falls behind
  limits.mChunks = 8;
  PacketCapture capture(dir.path() + "/Capture_9.out", limits);
  std::mutex lock;  // the trigger's lock
  uint64_t added = 0;
  uint64_t addedBytes = 0;
  uint32_t next = 0;
  {
    std::lock_guard<std::mutex> held(lock);
    capture.start();
  }
  std::atomic<bool> done{false};
  std::atomic<int> budget{0};  // groups the receive thread may add before the next check
  std::thread receive([&] {
    std::vector<CaptureBytes> frames;
    for (uint32_t i = 0; i < 32; ++i) frames.push_back(NumberedFrame(i, 64 + 40 * i));
    while (!done.load()) {
      if (budget.load() == 0) {
        std::this_thread::yield();
        continue;
      }
      std::lock_guard<std::mutex> held(lock);
      for (uint32_t i = 0; i < 32; ++i) {
        capture.add_packet(Received(frames[i], next++), i == 31);
        ++added;
        addedBytes += frames[i].size();
      }
      --budget;
    }
  });
  uint64_t checked = 0;
  for (int round = 0; round < 120; ++round) {
    // The lock is not fair: let the receive thread in for a few groups first.
    budget = 1 + round % 7;
    while (budget.load() > 0) std::this_thread::yield();
    std::lock_guard<std::mutex> held(lock);
    const PacketCapture::Status status = capture.getStatus();
    const uint64_t refused = capture.getRefusedFrames();
    ASSERT_EQ(added, status.mFrames + refused) << round;
    ASSERT_LE(status.mBytes, addedBytes);
    if (status.mFrames > 0) {
      const auto last = capture.getFrames(status.mFrames - 1, 2);
      ASSERT_EQ(1u, last.size());
      const uint32_t index = static_cast<uint32_t>(last[0].mData[0]);
      ASSERT_EQ(NumberedFrame(index, 64 + 40 * index), last[0].mData);
      ++checked;
    }
    if (round % 20 == 9) {
      capture.stop();  // gives the buffers back
      capture.start();  // a new run: counts from 0
      added = addedBytes = 0;
    }
    if (round % 20 == 19) {
      capture.clear();
      added = addedBytes = 0;
    }
  }
  done = true;
  receive.join();
  EXPECT_GT(checked, 0u);
}

// The capture goes (its trigger drops it) while chunks are still on their way to the file.
TEST(CaptureConcurrencyTest, EndsCleanlyWithChunksInFlight) {
  TempDir dir;
  CaptureFileWriter::Limits limits;
  limits.mChunkBytes = 4096;
  limits.mChunks = 64;
  const CaptureBytes frame = NumberedFrame(3, 500);
  for (int run = 0; run < 20; ++run) {
    PacketCapture capture(dir.path() + "/Capture_10.out", limits);
    capture.start();
    for (int i = 0; i < 400; ++i) capture.add_packet(Received(frame, i), i % 32 == 31);
  }
}

}  // namespace
}  // namespace Calverin
