#pragma once

#include <Calverin/HTTPSnapshotResult.h>

#include <cstdint>
#include <vector>

namespace Calverin {

// The results of one flow of a scenario run, keyed by the flow's "id". Times are on the
// device's clock until the device model corrects them.
struct ResultObject {
  std::int64_t id = 0;
  std::vector<std::int64_t> timestampArray;
  std::vector<std::int64_t> packetCountArray;
  std::vector<std::int64_t> byteCountArray;
  std::int64_t timestampFirst = 0;
  std::int64_t timestampLast = 0;
  std::vector<HTTPSnapshotResult> snapshots;
};

}  // namespace Calverin
