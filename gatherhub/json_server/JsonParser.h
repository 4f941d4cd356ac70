#pragma once

// Readers of what a device returns in "logfile" and "resultlist".

#include <Calverin/LogEntry.h>
#include <Calverin/ScenarioResultObject.h>

#include <rapidjson/document.h>

namespace Calverin {

// One log entry: "timestamp" (or "time"), "message", "level". Another key throws
// std::out_of_range "Unknown value!".
void Parse(const rapidjson::Value& value, LogEntry& entry);

// One scenario result: "scenarioid", the flow results under "flows" (times, counts,
// HTTP snapshots) and the network-information samples under "monitors"; other keys are
// skipped.
void Parse(const rapidjson::Value& value, ScenarioResultObject& result);

}  // namespace Calverin
