#pragma once

#include <utility>

namespace Calverin {
namespace Stack {

// The source-set arithmetic of the multicast-membership sessions (IGMP, MLD), over either
// family's source list and filter mode.

template <typename Mode, typename Set>
bool HasReceptionState(Mode mode, const Set& sources) {
  return mode != Mode::Include || !sources.empty();
}

template <typename Set>
Set SourceDifference(const Set& a, const Set& b) {
  Set result;
  for (const auto& source : a)
    if (!b.count(source)) result.insert(source);
  return result;
}

template <typename Set>
Set SourceIntersection(const Set& a, const Set& b) {
  Set result;
  for (const auto& source : a)
    if (b.count(source)) result.insert(source);
  return result;
}

// A change of the sources within one filter mode: the sources now allowed, then those now blocked.
template <typename Set>
std::pair<Set, Set> SourceListChange(bool include, const Set& old, const Set& next) {
  if (include) return {SourceDifference(next, old), SourceDifference(old, next)};
  return {SourceDifference(old, next), SourceDifference(next, old)};
}

// Of the queried sources, those the state receives: the included ones, or those not excluded.
template <typename Set>
Set ReceivedSources(bool include, const Set& state, const Set& queried) {
  return include ? SourceIntersection(state, queried) : SourceDifference(queried, state);
}

}  // namespace Stack
}  // namespace Calverin
