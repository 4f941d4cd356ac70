/*
 * Merges one snapshot into another: packet and byte totals add up, and the size and time bounds
 * widen.
 */
#include <Calverin/Engine/BasicSnapshot.h>

#include <cassert>

namespace Calverin {

void BasicSnapshot::add(const BasicSnapshot& snapshot) {
  // A zero timestamp marks an unset target, which simply becomes a copy of the other snapshot.
  if (mTimestamp == 0) {
    *this = snapshot;
    return;
  }
  if (snapshot.mPackets == 0) return;
  assert(snapshot.mMinSize > 0);
  // An empty target takes the incoming bounds outright, so its zero minimum never wins the
  // comparisons below.
  if (mPackets == 0) {
    mMinSize = snapshot.mMinSize;
    mMaxSize = snapshot.mMaxSize;
    mFirst = snapshot.mFirst;
  }
  mPackets += snapshot.mPackets;
  mBytes += snapshot.mBytes;
  if (snapshot.mMinSize < mMinSize) mMinSize = snapshot.mMinSize;
  if (snapshot.mMaxSize > mMaxSize) mMaxSize = snapshot.mMaxSize;
  if (snapshot.mFirst < mFirst) mFirst = snapshot.mFirst;
  if (snapshot.mLast > mLast) mLast = snapshot.mLast;
  assert(mMinSize > 0);
}

}  // namespace Calverin
