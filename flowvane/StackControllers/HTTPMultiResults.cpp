/*
 * Turns engine snapshots into flat counter lists and keeps a running total and bounded histories
 * of them. Each completed interval is added into mResult and stored twice: once as the interval
 * and once as the total up to it. takeHistory converts both buffers and empties them. Convert
 * emits key/value pairs in a fixed order, with ids spaced ten apart inside each traffic group.
 */
#include "StackControllers/HTTPMultiResults.h"

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/SnapshotBufferLimit.h>
#include <Calverin/Engine/SnapshotSupport.h>
#include <Calverin/Time/Nanoseconds.h>

#include <stdexcept>
#include <string>

namespace Calverin {

namespace {

using namespace Communication::HTTP::MultiClient;
using Group = Stack::HTTPMultiSnapshot::Group;

// Ids step by 10 from the group's byte id. With the count included, the ids are bytes at base,
// count at base+10, duration at +20, first at +30 and last at +40. Without it, the entries stop at
// +30.
void AddGroup(Counters& c, CounterId bytes, const Group& g, bool cumulative, bool withCount) {
  const int base = static_cast<int>(bytes);
  int id = base;
  const auto put = [&c, &id](long v) {
    c.mKeys.push_back(static_cast<CounterId>(id));
    c.mValues.push_back(v);
    id += 10;
  };
  put(g.mBytes);
  if (withCount) put(g.mCount);
  // In a cumulative reading the duration is the span of the group, e.g. first 1000 and last 4000
  // give 3000.
  put(cumulative ? g.mLast - g.mFirst : g.mDuration);
  put(g.mFirst);
  put(g.mLast);
}

}  // namespace

HTTPMultiResults::Counters HTTPMultiResults::Convert(const Snapshot& s, bool cumulative) {
  Counters c;
  c.mKeys.reserve(45);
  c.mValues.reserve(45);
  const auto put = [&c](CounterId id, long v) {
    c.mKeys.push_back(id);
    c.mValues.push_back(v);
  };
  put(Timestamp, s.mTimestamp);
  put(SnapshotInterval, s.mIntervalDuration);
  put(Finished, s.mFinished);
  AddGroup(c, RxBytes, s.mRxPayload, cumulative, false);
  AddGroup(c, TxBytes, s.mTxPayload, cumulative, false);
  AddGroup(c, RxBytesTCP, s.mRxSegments, cumulative, true);
  AddGroup(c, TxBytesTCP, s.mTxSegments, cumulative, true);
  // An integer mean, e.g. sum 900 over 4 round trips gives 225. With no round trips it reports 0
  // instead of dividing by zero.
  put(AverageRoundTripTime, s.mRoundTripCount > 0 ? s.mRoundTripSum / s.mRoundTripCount : 0);
  put(MinimumRoundTripTime, s.mRoundTripMinimum);
  put(MaximumRoundTripTime, s.mRoundTripMaximum);
  put(Retransmissions, s.mRetransmissions);
  put(ConnectionAttemptsStarted, s.mConnectionAttempts);
  put(ConnectionAttemptsSucceeded, s.mConnectionsEstablished);
  put(ConnectionAttemptsAborted, s.mConnectionsFailed);
  put(ConnectionAttemptsRefused, s.mConnectionsRefused);
  put(SessionsActive, s.mConnectionsAlive);
  put(SessionsFinished, s.mConnectionsFinished);
  put(SessionsAborted, s.mConnectionsAborted);
  put(SessionsResetByPeer, s.mConnectionsReset);
  for (std::size_t i = 0; i < Stack::HTTPMultiSnapshot::StateCount; ++i)
    put(static_cast<CounterId>(State_Closed + static_cast<int>(i)), s.mStates[i]);
  put(ConnectionTableSize, s.mTCPSessions);
  return c;
}

void HTTPMultiResults::onInitialSnapshotCreated(const Snapshot& snapshot) { mResult = snapshot; }

void HTTPMultiResults::onSnapshotCompleted(const Snapshot& snapshot) {
  // Without a valid total from an initial snapshot, a zeroed one is started, using the interval's
  // duration, its finished flag and its timestamp.
  if (!mResult.isValid()) {
    mResult = Snapshot();
    mResult.resetCounters(snapshot.mIntervalDuration);
    mResult.mFinished = snapshot.mFinished;
    mResult.mTimestamp = snapshot.mTimestamp;
  }
  mResult.addIntervalCounters(snapshot);
  // At capacity, a boost circular_buffer overwrites its oldest entry, so only the latest
  // `capacity` intervals are kept.
  mIntervals.push_back(snapshot);
  Snapshot total = mResult;
  // The copy carries the interval's timestamp, so each cumulative entry lines up with its
  // interval.
  total.mTimestamp = snapshot.mTimestamp;
  mCumulatives.push_back(total);
}

HTTPMultiResults::History HTTPMultiResults::takeHistory(std::chrono::system_clock::time_point readTime) {
  History h;
  h.mTimestamp = NanosSinceEpoch(readTime);
  h.mIntervalSnapshots.reserve(mIntervals.size());
  h.mCumulativeSnapshots.reserve(mCumulatives.size());
  for (const Snapshot& s : mIntervals) h.mIntervalSnapshots.push_back(Convert(s, false));
  for (const Snapshot& s : mCumulatives) h.mCumulativeSnapshots.push_back(Convert(s, true));
  mIntervals.clear();
  mCumulatives.clear();
  return h;
}

void HTTPMultiResults::setCapacity(long n) {
  // A negative n converts to a huge size_t, e.g. -1 becomes the largest value, and so fails the
  // first check.
  const auto capacity = static_cast<std::size_t>(n);
  if (capacity > mIntervals.max_size() || capacity > mCumulatives.max_size()) throw std::length_error("circular_buffer");
  if (!FitsSnapshotBuffer(n)) throw Communication::InvalidConfig(std::to_string(n));
  mIntervals.set_capacity(capacity);
  mCumulatives.set_capacity(capacity);
}

}  // namespace Calverin
