#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <utility>

namespace Calverin {
namespace Stack {

// The next hops that a layer is resolving, each with the callbacks that wait for it in
// arrival order. Bounded as the kernel bounds its neighbour table, so that a flood of
// addresses that never answer cannot grow it: at most MaxAddresses next hops in progress
// (gc_thresh3), and behind one next hop at most MaxQueuedBytes of frames waiting to be sent
// (unres_qlen_bytes), with at most MaxQueuedFrames such frames over the whole table, as each
// holds a packet buffer of the port's. A waiter without a frame (a session being opened) joins
// a next hop already in progress whatever its number: the layer above bounds those. A refusal
// changes nothing in the table and is counted. Stack thread only.
template <typename Address, typename Callback>
class PendingResolutions {
 public:
  static constexpr std::size_t MaxAddresses = 4096;
  static constexpr std::size_t MaxQueuedBytes = 65536;
  static constexpr std::size_t MaxQueuedFrames = 1024;

  enum class Admission {
    Started,    // the first waiter of its next hop: its resolution is to begin
    Joined,     // a resolution of its next hop is already in progress
    TableFull,  // refused: MaxAddresses next hops are in progress
    QueueFull,  // refused: no room for its frame behind its next hop or in the table
  };

  struct Counters {
    std::uint64_t mRefusedAddresses = 0;  // resolutions refused by a full table
    std::uint64_t mRefusedFrames = 0;     // frames dropped for want of room
  };

  // What add would answer, counting a refusal; `frameBytes` is the size of the frame that the
  // waiter holds, 0 when it holds none.
  Admission admit(const Address& address, std::size_t frameBytes = 0) {
    const auto it = mEntries.find(address);
    if (it == mEntries.end() && mEntries.size() >= MaxAddresses) {
      ++mCounters.mRefusedAddresses;
      return Admission::TableFull;
    }
    if (frameBytes != 0) {
      const std::size_t queued = it == mEntries.end() ? 0 : it->second.mBytes;
      if (mFrames >= MaxQueuedFrames || queued + frameBytes > MaxQueuedBytes) {
        ++mCounters.mRefusedFrames;
        return Admission::QueueFull;
      }
    }
    return it == mEntries.end() ? Admission::Started : Admission::Joined;
  }

  // Queues the waiter unless admit refuses it.
  Admission add(const Address& address, Callback callback, std::size_t frameBytes = 0) {
    const Admission admission = admit(address, frameBytes);
    if (admission == Admission::TableFull || admission == Admission::QueueFull) return admission;
    Entry& entry = mEntries[address];
    entry.mWaiters.push_back(Waiter{std::move(callback), frameBytes});
    entry.mBytes += frameBytes;
    if (frameBytes != 0) ++mFrames;
    return admission;
  }

  bool has(const Address& address) const { return mEntries.count(address) != 0; }

  // Ends the next hop's resolution: its callbacks in arrival order (none when it had none),
  // its place and its frames' room given back.
  std::list<Callback> take(const Address& address) {
    std::list<Callback> callbacks;
    const auto it = mEntries.find(address);
    if (it == mEntries.end()) return callbacks;
    for (Waiter& waiter : it->second.mWaiters) {
      if (waiter.mFrameBytes != 0) --mFrames;
      callbacks.push_back(std::move(waiter.mCallback));
    }
    mEntries.erase(it);
    return callbacks;
  }

  // Takes back the waiter added last for the address (whose resolution could not begin).
  void withdrawLast(const Address& address) {
    const auto it = mEntries.find(address);
    if (it == mEntries.end() || it->second.mWaiters.empty()) return;
    const std::size_t bytes = it->second.mWaiters.back().mFrameBytes;
    it->second.mWaiters.pop_back();
    it->second.mBytes -= bytes;
    if (bytes != 0) --mFrames;
    if (it->second.mWaiters.empty()) mEntries.erase(it);
  }

  // Next hops in progress.
  std::size_t size() const { return mEntries.size(); }
  // Frames waiting over the table, and their bytes behind one next hop.
  std::size_t queuedFrames() const { return mFrames; }
  std::size_t queuedBytes(const Address& address) const {
    const auto it = mEntries.find(address);
    return it == mEntries.end() ? 0 : it->second.mBytes;
  }
  const Counters& counters() const { return mCounters; }

 private:
  struct Waiter {
    Callback mCallback;
    std::size_t mFrameBytes;
  };
  struct Entry {
    std::list<Waiter> mWaiters;
    std::size_t mBytes = 0;
  };

  std::map<Address, Entry> mEntries;
  std::size_t mFrames = 0;
  Counters mCounters;
};

}  // namespace Stack
}  // namespace Calverin
