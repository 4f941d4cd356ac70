/*
 * Every helper here is a stateless template or inline function. pairs is the base that column and
 * the counter checks build on, and flow makes the ResultObject input that processResults takes.
 */
#pragma once

// What the tests of the device test objects read of them: counter maps as pairs, one
// counter across a history, validation texts and refusal messages.

#include <Calverin/Communication/FastMap.h>
#include <Calverin/ResultObject.h>
#include <Calverin/ScenarioObject.h>
#include <Calverin/ValidationFailedException.h>

#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace Calverin {
namespace Testing {

using Pairs = std::vector<std::pair<int, long>>;

template <typename Map>
Pairs pairs(const Map& map) {
  Pairs out;
  for (std::size_t i = 0; i < map.size(); ++i) out.emplace_back(static_cast<int>(map.first[i]), map.second[i]);
  return out;
}

template <typename K, typename V>
Pairs pairs(const Communication::FastMap<K, V>& map) {
  Pairs out;
  for (std::size_t i = 0; i < map.mKeys.size(); ++i) out.emplace_back(static_cast<int>(map.mKeys[i]), map.mValues[i]);
  return out;
}

template <typename Map>
std::vector<long> column(const std::vector<Map>& maps, int id) {
  std::vector<long> out;
  for (const auto& map : maps) {
    for (const auto& p : pairs(map)) {
      if (p.first == id) out.push_back(p.second);
    }
  }
  return out;
}

template <typename Map>
std::vector<std::size_t> sizes(const std::vector<Map>& maps) {
  std::vector<std::size_t> out;
  for (const auto& map : maps) out.push_back(map.size());
  return out;
}

// Builds one interval per packet count, with timestamps 1000, 1001 and so on, 100 bytes per
// packet, and run times only when first is non-zero. For example, flow({5, 0, 7}, 900) gives bytes
// 500, 0, 700, first 900 and last 905.
inline ResultObject flow(std::vector<std::int64_t> packets, std::int64_t first = 0) {
  ResultObject r;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    r.timestampArray.push_back(1000 + static_cast<std::int64_t>(i));
    r.packetCountArray.push_back(packets[i]);
    r.byteCountArray.push_back(packets[i] * 100);
  }
  r.timestampFirst = first;
  r.timestampLast = first ? first + 5 : 0;
  return r;
}

// Returns the failure text, or an empty string when the object passes.
inline std::string validationText(const ScenarioObject& object, const DeviceCapabilities& capabilities = {}) {
  try {
    object.validate(capabilities);
  } catch (const ValidationFailedException& e) {
    return e.what();
  }
  return "";
}

template <typename Error, typename F>
std::string refusal(F f) {
  try {
    f();
  } catch (const Error& e) {
    return std::get<1>(e.getDetails());
  }
  return "(accepted)";
}

// Extreme long values, which the tests expect as the running frame-size minimum and maximum before
// any size is seen.
constexpr long kMax = std::numeric_limits<long>::max();
constexpr long kMin = std::numeric_limits<long>::min();

}  // namespace Testing
}  // namespace Calverin
