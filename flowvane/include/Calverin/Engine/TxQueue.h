#pragma once

#include <Calverin/InterfaceDescriptor.h>
#include <Calverin/Engine/SnapshotRing.h>
#include <Calverin/Engine/SpinFlag.h>
#include <Calverin/Engine/TxSnapshot.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace Calverin {

class PhysicalInterfaceImpl;
class TxBigLock;
class TxContext;
class TxLock;

// One transmit queue of a physical interface and its transmit thread's
// contexts: one per traffic interface it serves.
class TxQueue {
 public:
  TxQueue(PhysicalInterfaceImpl& interface, uint32_t queueId, const InterfaceDescriptor& descriptor);
  ~TxQueue();

  TxContext& getTxContext(uint32_t index);
  TxContext* findTxContext(uint32_t index);
  void addActiveContext(TxBigLock& lock, TxContext& context);
  void removeActiveContext(TxBigLock& lock, TxContext& context);
  // The next active context in round-robin order; the list must not be empty.
  TxContext& next_active_context();
  // The earliest next_due_time of the active contexts.
  int64_t next_due_time(TxLock& lock) const;

  const std::vector<TxContext*>& getActiveContexts() const { return mActiveContexts; }
  uint32_t getQueueId() const { return mQueueId; }
  PhysicalInterfaceImpl& getInterface() { return mInterface; }
  SpinFlag& getBigLockFlag() { return mBigLockFlag; }
  SpinFlag& getLockFlag() { return mLockFlag; }
  SnapshotRing<TxSnapshot>& getSnapshotRing() { return mSnapshotRing; }
  // The counts of frames that a port's stack thread sent itself, with the big lock held; the
  // transmit thread takes them into its own each second.
  TxSnapshot& getStackThreadSnapshot(TxBigLock&) { return mStackThreadSnapshot; }

 private:
  SnapshotRing<TxSnapshot> mSnapshotRing;
  alignas(128) SpinFlag mBigLockFlag;
  alignas(128) SpinFlag mLockFlag;
  alignas(128) PhysicalInterfaceImpl& mInterface;
  std::vector<TxContext*> mActiveContexts;
  TxSnapshot mStackThreadSnapshot;
  uint32_t mNextActiveContext = 0;
  uint32_t mQueueId;
  std::map<int32_t, TxContext*> mTxContextsByInterfaceIndex;
  std::vector<std::unique_ptr<TxContext>> mContexts;
};

}  // namespace Calverin
