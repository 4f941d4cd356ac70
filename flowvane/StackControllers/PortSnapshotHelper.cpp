/*
 * Turns the engine's port counters into the communication layer's types. Each BasicSnapshot
 * becomes a list of identifier and value pairs, and a PortSnapshot becomes its unicast and
 * multicast lists. A history becomes two vectors of converted snapshots stamped with one time.
 */
#include <Calverin/Controllers/PortSnapshotHelper.h>

namespace Calverin {

namespace {

namespace Id = Communication::Trigger;

// Find-or-append: an identifier is never listed twice.
void Set(Communication::Port::Counters& counters, Id::CounterId id, long value) {
  // Counters keeps identifiers and values in two parallel sequences, first and second, matched by
  // index.
  for (std::size_t i = 0; i < counters.first.size(); ++i) {
    if (counters.first[i] == id) {
      counters.second[i] = value;
      return;
    }
  }
  counters.add(id, value);
}

}  // namespace

Communication::Port::Counters PortSnapshotHelper::convertSnapshotHelper(const BasicSnapshot& set,
                                                                        std::int64_t interval) {
  Communication::Port::Counters counters;
  Set(counters, Id::PacketCount, static_cast<long>(set.mPackets));
  Set(counters, Id::ByteCount, static_cast<long>(set.mBytes));
  Set(counters, Id::Timestamp, set.mTimestamp);
  Set(counters, Id::IntervalDuration, interval);
  // With no packets, the first and last timestamps and the frame sizes hold no measurement, so
  // they are left out of the list.
  if (set.mPackets != 0) {
    Set(counters, Id::TimestampFirst, set.mFirst);
    Set(counters, Id::TimestampLast, set.mLast);
    Set(counters, Id::FramesizeMinimum, static_cast<long>(set.mMinSize));
    Set(counters, Id::FramesizeMaximum, static_cast<long>(set.mMaxSize));
  }
  return counters;
}

Communication::Port::Snapshot PortSnapshotHelper::convertSnapshot(const PortSnapshot& snapshot,
                                                                  std::int64_t interval) {
  // Unicast comes first and multicast second, each tagged with the same interval.
  return {convertSnapshotHelper(snapshot.mUnicast, interval), convertSnapshotHelper(snapshot.mMulticast, interval)};
}

Communication::Port::Result PortSnapshotHelper::convertPortResult(const PortSnapshot& total, std::int64_t interval,
                                                                  std::int64_t time) {
  return {time, convertSnapshot(total, interval)};
}

Communication::Port::History PortSnapshotHelper::convertPortHistory(const PortHistory& history, std::int64_t time) {
  Communication::Port::History result;
  result.mTimestamp = time;
  result.mIntervalSnapshots.reserve(history.mIntervalSnapshots.size());
  // Interval and cumulative snapshots both use the history's single interval.
  for (const auto& s : history.mIntervalSnapshots) result.mIntervalSnapshots.push_back(convertSnapshot(s, history.mInterval));
  result.mCumulativeSnapshots.reserve(history.mCumulativeSnapshots.size());
  for (const auto& s : history.mCumulativeSnapshots)
    result.mCumulativeSnapshots.push_back(convertSnapshot(s, history.mInterval));
  return result;
}

}  // namespace Calverin
