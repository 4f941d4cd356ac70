#pragma once

#include <Calverin/LatencyHistogram.h>
#include <Calverin/LatencyResult.h>
#include <Calverin/ResultSnapshot.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Calverin {

// The results of one flow of a scenario run, keyed by the flow's "id". Times are on the
// device's clock until the device model corrects them.
struct ResultObject {
  std::int32_t id = 0;
  std::string status;
  std::string errorMessage;
  std::vector<std::int64_t> timestampArray;
  std::vector<std::int64_t> packetCountArray;
  std::vector<std::int64_t> byteCountArray;
  std::vector<std::int64_t> frameSizeMinArray;
  std::vector<std::int64_t> frameSizeMaxArray;
  std::int64_t timestampFirst = 0;
  std::int64_t timestampLast = 0;
  std::vector<LatencyResult> latencies;
  LatencyHistogram histogram;
  std::vector<ResultSnapshot> snapshots;

  // The snapshots that "timestamparray", "packetcountarray" and "bytecountarray" all have:
  // a device may send arrays of unequal lengths, and only common positions are read.
  std::size_t snapshotCount() const {
    return std::min({timestampArray.size(), packetCountArray.size(), byteCountArray.size()});
  }
};

}  // namespace Calverin
