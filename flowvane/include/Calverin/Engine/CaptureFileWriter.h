#pragma once

#include <Calverin/Engine/CaptureChunk.h>

#include <boost/circular_buffer.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Calverin {

// Writes a capture file without touching the disk on the receive thread: frames
// are copied into reusable chunks, and full chunks go to a writer thread of the
// file's own. Only frames the file really took are counted, so a full disk
// never leaves a counted frame missing. Memory is bounded: when every chunk
// waits for the disk, a frame is refused (and not counted) rather than queued.
// The receive thread never waits for the disk: that would stall every trigger
// and stream of its queue, where a refused frame costs only this capture.
//
// One producer at a time (the capture's owner serialises add, hand_over_if_older,
// drain and truncate); the writer thread is the only other party.
class CaptureFileWriter {
 public:
  struct Limits {
    std::size_t mChunkBytes = std::size_t(1) << 18;  // the largest frame plus its header fits
    std::size_t mChunks = 32;  // 8 MiB a capture at most, made as frames need them
  };
  struct Totals {
    uint64_t mFrames = 0;
    uint64_t mBytes = 0;
  };

  // Creates or truncates the file and starts the writer thread. A file that cannot be
  // opened takes no frame: nothing is counted, as with a full disk.
  CaptureFileWriter(const std::string& fileName, Limits limits);
  // Drops what is still pending (the file's owner removes it) and ends the writer thread.
  ~CaptureFileWriter();
  CaptureFileWriter(const CaptureFileWriter&) = delete;
  CaptureFileWriter& operator=(const CaptureFileWriter&) = delete;

  // Copies one record. False when no chunk had room: the frame is not captured.
  bool add(int64_t receiveTime, const uint8_t* data, uint32_t length) {
    if (mCurrent && mCurrent->fits(length)) {
      mCurrent->append(receiveTime, data, length);
      return true;
    }
    return add_to_next_chunk(receiveTime, data, length);
  }
  // Copies the records of [first, last), whose frames take `bytes` in all: at once when the
  // open chunk has room for every one, else one by one as add() does.
  void add(const RxPacket* first, const RxPacket* last, uint64_t bytes) {
    if (mCurrent && mCurrent->fits(static_cast<uint32_t>(last - first), bytes)) {
      mCurrent->append(first, last, bytes);
      return;
    }
    for (const RxPacket* packet = first; packet != last; ++packet) {
      add(packet->mReceiveTime, packet->mData, packet->mLength);
    }
  }
  // Hands the open chunk over and wakes the writer when the oldest frame it has not been
  // told of is `age` ns older than `now`, so that a slow stream of frames still reaches the file.
  void hand_over_if_older(int64_t now, int64_t age) {
    int64_t oldest = mUntoldSince;
    if (mCurrent && !mCurrent->empty()) oldest = std::min(oldest, mCurrent->getFirstReceiveTime());
    if (oldest != kNothingUntold && now - oldest >= age) hand_over();
  }
  // Hands the open chunk over and waits until everything added so far has been written
  // (or refused by the file): the totals then cover every frame added before the call.
  Totals drain();
  // Drops the pending chunks, empties the file (opened anew) and zeroes the totals.
  void truncate();
  // After drain: gives the chunks' memory back, so that a stopped capture holds none.
  // The next add makes chunks anew.
  void release_chunks();
  // Frames refused for want of a free chunk since the last truncate.
  uint64_t getRefused() const { return mRefused; }

 private:
  static constexpr int64_t kNothingUntold = std::numeric_limits<int64_t>::max();

  bool add_to_next_chunk(int64_t receiveTime, const uint8_t* data, uint32_t length);
  // Queues the open chunk and wakes the writer for everything queued.
  void hand_over();
  bool queue_current(std::unique_lock<std::mutex>& lock);
  // Under mMutex: lets the writer take what is queued.
  void tell_writer(std::unique_lock<std::mutex>& lock);
  void open_file();
  void run();
  Totals write_chunk(int fd, uint64_t offset, const CaptureChunk& chunk, uint64_t& written);

  const std::string mFileName;
  const Limits mLimits;
  // The writer is woken once this many chunks wait (or hand_over_if_older finds a frame old
  // enough), not for every chunk: each wake-up may take the processor from a packet thread.
  const std::size_t mWakeChunks;
  // Producer side only.
  CaptureChunk* mCurrent = nullptr;
  // The receive time of the oldest frame queued since the writer was last woken.
  int64_t mUntoldSince = kNothingUntold;
  std::vector<std::unique_ptr<CaptureChunk>> mChunks;  // every chunk made so far
  uint64_t mRefused = 0;
  // Shared with the writer thread, under mMutex.
  std::mutex mMutex;
  std::condition_variable mWork;
  std::condition_variable mIdle;
  boost::circular_buffer<CaptureChunk*> mQueue;
  std::vector<CaptureChunk*> mFree;
  // How many chunks wait in mFree, readable without the lock: while every chunk waits for
  // the disk, frames are refused without taking it.
  std::atomic<std::size_t> mFreeCount{0};
  bool mTold = false;  // the writer takes what is queued, however little
  bool mWriting = false;
  bool mStop = false;
  int mFd = -1;
  uint64_t mOffset = 0;
  Totals mTotals;
  std::thread mThread;
};

}  // namespace Calverin
