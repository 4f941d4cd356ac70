#pragma once

#include <Calverin/Engine/BasicSnapshot.h>

#include <boost/circular_buffer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <vector>

namespace Calverin {

class StreamPacket;
class ThreadWaker;
class TxBigLock;
class TxLock;
struct TxBatch;
struct TxSnapshot;

// A timed sequence of test frames from one traffic port: a frame every frame
// interval, optionally in bursts separated by a longer gap, after an initial
// wait. Configured while idle; started and stopped under the queue's TxLock
// and then served by its transmit thread.
class Stream {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  enum class State : uint32_t { Idle = 0, Starting = 1, Active = 2 };

  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void onStreamActive(TxLock& lock) = 0;
    virtual void onStreamInactive(TxLock& lock) = 0;
  };

  class ConfigAttemptedDuringRun : public virtual std::exception {
   public:
    const char* what() const noexcept override { return "Stream.ConfigAttemptedDuringRun"; }
  };

  class PacketRequired : public virtual std::exception {
   public:
    const char* what() const noexcept override { return "Stream.PacketRequired"; }
  };

  // Carries the size of the offending frame.
  class FrameTooSmall : public virtual std::exception {
   public:
    explicit FrameTooSmall(uint64_t size) : mSize(size) {}
    const char* what() const noexcept override { return "Stream.FrameTooSmall"; }
    uint64_t getSize() const { return mSize; }

   private:
    uint64_t mSize;
  };

  class FrameTooBig : public virtual std::exception {
   public:
    explicit FrameTooBig(uint64_t size) : mSize(size) {}
    const char* what() const noexcept override { return "Stream.FrameTooBig"; }
    uint64_t getSize() const { return mSize; }

   private:
    uint64_t mSize;
  };

  // A random field modifier of a frame has its minimum above its maximum: it has no
  // value to draw.
  class UnorderedFieldModifierRange : public virtual std::exception {
   public:
    const char* what() const noexcept override { return "Random field modifier: minimum above maximum"; }
  };

  // Carries the refused interval in nanoseconds.
  class InvalidFrameInterval : public virtual std::exception {
   public:
    explicit InvalidFrameInterval(int64_t interval) : mInterval(interval) {}
    const char* what() const noexcept override { return "Stream.InvalidFrameInterval"; }
    int64_t getInterval() const { return mInterval; }

   private:
    int64_t mInterval;
  };

  static constexpr unsigned kMinFrameSize = 60;
  static constexpr unsigned kMaxFrameSize = 8192;

  Stream();
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Throws ConfigAttemptedDuringRun unless idle.
  void ensureConfigAllowed() const;
  void setListener(Listener* listener);
  void setFrameInterval(std::chrono::nanoseconds interval);
  void setNumberOfPackets(uint64_t frames);
  void setInitialTimeToWait(std::chrono::nanoseconds wait);
  void setMultipleBurstModifier(std::chrono::nanoseconds gap, long size);
  void setSnapshotInterval(std::chrono::nanoseconds interval);
  void setHistoryCapacity(size_t capacity);
  // Starts the window of the snapshot interval that holds now (ns since the epoch), its
  // counts zeroed; the total keeps its counts. While idle, or with the queue's lock held.
  void alignSnapshotWindow(int64_t now);
  // The owner's view of the counts, with the queue's TxLock held. Closing takes time
  // bounded by the history capacity, however many windows ended since the last pass.
  void closeDueWindows(TxLock& lock, int64_t now);
  // Zeroes the counts of the window and the total and empties both histories.
  void clearCounters(TxLock& lock);
  void clearHistory(TxLock& lock);
  void addPacket(TxBigLock& lock, StreamPacket& packet);
  void removePacket(TxBigLock& lock, StreamPacket& packet);

  double calculateAverageFrameSize(bool vlan) const;
  // Bits per nanosecond, wire overhead included.
  double calculateBandwidthAllocation(bool vlan) const;
  bool isRepeatTransmissionAllowed() const;

  // Starts the stream; the caller then releases the lock and calls wakeTransmitter(). A
  // transmit thread woken while the lock is still held would find it taken and, on a core
  // it shares with busy threads, give the core away, so the holder could wait for the other
  // threads' whole time slices before it unlocks.
  void start(TxLock& lock, TimePoint now);
  // Wakes a sleeping transmit thread to serve a stream just started.
  void wakeTransmitter() const;
  void stop(TxLock& lock);

  // The transmit thread's service at pass time now2; answers frames sent.
  uint32_t consume(TxLock& lock, TxBatch& batch, TxSnapshot& snapshot, TimePoint now2);

  // When the transmit thread next has work with the stream (ns since the epoch): its next
  // frame, or at once when it sent its last one and turns idle; the largest value when idle.
  int64_t getNextDueTime() const;
  // Notified when the stream starts, so that a sleeping transmit thread serves it at once.
  void setWaker(ThreadWaker* waker) { mWaker = waker; }

  State getState() const { return static_cast<State>(mState.load()); }
  uint64_t getFramesSent() const { return mFramesSent; }
  int64_t getSnapshotInterval() const { return mSnapshotInterval; }
  int64_t getNextSnapshotTime() const { return mNextSnapshotTime; }
  const BasicSnapshot& getWindow() const { return mWindow; }
  const BasicSnapshot& getTotal() const { return mTotal; }
  const boost::circular_buffer<BasicSnapshot>& getWindowHistory() const { return mWindowHistory; }
  const boost::circular_buffer<BasicSnapshot>& getTotalHistory() const { return mTotalHistory; }
  const std::vector<StreamPacket*>& getPackets() const { return mPackets; }

 private:
  void activate(TxLock& lock, int64_t now2);
  void close_windows(int64_t now2);
  void turn_idle(TxLock& lock);
  void count_sent(uint64_t frames, uint32_t size, int64_t now2);
  uint32_t send_single(TxLock& lock, TxBatch& batch, TxSnapshot& snapshot, TimePoint now2,
                       uint32_t budget);
  uint32_t send_run(TxLock& lock, TxBatch& batch, TxSnapshot& snapshot, TimePoint now2, uint32_t budget);
  uint32_t send_eight(TxLock& lock, TxBatch& batch, TxSnapshot& snapshot, TimePoint now2);

  Listener* mListener;
  ThreadWaker* mWaker = nullptr;
  std::vector<StreamPacket*> mPackets;
  int64_t mNextSendTime = std::numeric_limits<int64_t>::max();
  int64_t mInitialTimeToWait = 0;
  int64_t mFrameInterval = 1000000000;
  int64_t mInterBurstGap = 0;
  uint64_t mFramesSent = 0;
  uint64_t mNumberOfFrames = std::numeric_limits<uint64_t>::max();
  int64_t mNextSnapshotTime = std::numeric_limits<int64_t>::max();
  int64_t mSnapshotInterval = 1000000000;
  BasicSnapshot mWindow;
  BasicSnapshot mTotal;
  boost::circular_buffer<BasicSnapshot> mWindowHistory;
  boost::circular_buffer<BasicSnapshot> mTotalHistory;
  uint32_t mNextPacket = 0;
  uint32_t mBurstPosition = 0;
  uint32_t mBurstSize = 0;
  std::atomic<uint32_t> mState{0};
  bool mRepeatAllowed = false;
};

}  // namespace Calverin
