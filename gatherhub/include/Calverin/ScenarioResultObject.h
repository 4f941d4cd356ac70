#pragma once

#include <Calverin/MonitorResult.h>
#include <Calverin/ResultObject.h>

#include <cstdint>
#include <map>

namespace Calverin {

// The results of one scenario run: flow results and monitor samples by object identifier.
struct ScenarioResultObject {
  std::int32_t scenarioId = 0;
  std::map<std::int32_t, ResultObject> flows;
  std::map<std::int32_t, MonitorResultSet> monitors;
};

}  // namespace Calverin
