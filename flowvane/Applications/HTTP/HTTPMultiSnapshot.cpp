/*
 * Accumulates and resets the per-interval traffic counters of a multi-flow HTTP snapshot.
 * Event-count fields, such as bytes, counts and connection events, are summed into a running
 * total. Level fields, such as the finished flag, live connections, state counts and sessions, are
 * overwritten by the newest interval. Round-trip times keep a minimum, a maximum, a sum and a
 * count, so an average can be derived as sum divided by count. resetCounters starts a new interval
 * and keeps its timestamp and finished flag.
 */
#include "Applications/HTTP/HTTPMultiSnapshot.h"

namespace Calverin {
namespace Stack {

namespace {

void AddGroup(HTTPMultiSnapshot::Group& to, const HTTPMultiSnapshot::Group& from) {
  to.mBytes += from.mBytes;
  to.mCount += from.mCount;
  // A zero first-event time means unset, so the earliest nonzero time is kept.
  if (to.mFirst == 0) to.mFirst = from.mFirst;
  if (from.mLast != 0) to.mLast = from.mLast;
  // The duration is the newest interval's length, not a sum.
  to.mDuration = from.mDuration;
}

}  // namespace

void HTTPMultiSnapshot::addRoundTripTime(std::int64_t sample) {
  // The first sample sets both ends. Later samples move at most one of them.
  if (mRoundTripCount == 0) {
    mRoundTripMinimum = sample;
    mRoundTripMaximum = sample;
  } else if (sample > mRoundTripMaximum) {
    mRoundTripMaximum = sample;
  } else if (sample < mRoundTripMinimum) {
    mRoundTripMinimum = sample;
  }
  mRoundTripSum += sample;
  ++mRoundTripCount;
}

void HTTPMultiSnapshot::addIntervalCounters(const HTTPMultiSnapshot& other) {
  mFinished = other.mFinished;
  AddGroup(mRxPayload, other.mRxPayload);
  AddGroup(mTxPayload, other.mTxPayload);
  AddGroup(mRxSegments, other.mRxSegments);
  AddGroup(mTxSegments, other.mTxSegments);
  if (other.mRoundTripCount > 0) {
    // Here a minimum of 0 means no sample yet. Example: a total with minimum 0 takes the other
    // interval's 5 ms.
    if (other.mRoundTripMinimum < mRoundTripMinimum || mRoundTripMinimum == 0)
      mRoundTripMinimum = other.mRoundTripMinimum;
    if (other.mRoundTripMaximum > mRoundTripMaximum) mRoundTripMaximum = other.mRoundTripMaximum;
    mRoundTripSum += other.mRoundTripSum;
    mRoundTripCount += other.mRoundTripCount;
  }
  mRetransmissions += other.mRetransmissions;
  mConnectionAttempts += other.mConnectionAttempts;
  mConnectionsEstablished += other.mConnectionsEstablished;
  mConnectionsFailed += other.mConnectionsFailed;
  mConnectionsRefused += other.mConnectionsRefused;
  mConnectionsFinished += other.mConnectionsFinished;
  mConnectionsAborted += other.mConnectionsAborted;
  mConnectionsReset += other.mConnectionsReset;
  mConnectionsAlive = other.mConnectionsAlive;
  mStates = other.mStates;
  mTCPSessions = other.mTCPSessions;
}

void HTTPMultiSnapshot::resetCounters(std::int64_t interval) {
  const std::uint8_t finished = mFinished;
  const std::int64_t timestamp = mTimestamp;
  *this = HTTPMultiSnapshot();
  mFinished = finished;
  mTimestamp = timestamp;
  mIntervalDuration = interval;
  for (Group* g : {&mRxPayload, &mTxPayload, &mRxSegments, &mTxSegments}) g->mDuration = interval;
}

}  // namespace Stack
}  // namespace Calverin
