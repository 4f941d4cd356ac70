#pragma once

// Readers of what a device returns in "logfile" and "resultlist". Members of the wrong kind
// are logged and skipped; what was read before stays in the record.

#include <Calverin/LatencyHistogram.h>
#include <Calverin/LatencyResult.h>
#include <Calverin/LogEntry.h>
#include <Calverin/ResultSnapshot.h>
#include <Calverin/ScenarioResultObject.h>

#include <rapidjson/document.h>

#include <cstdint>
#include <vector>

namespace Calverin {

// One log entry: "timestamp" (or "time"), "message", "level". Another key throws
// std::out_of_range "Unknown value!".
void Parse(const rapidjson::Value& value, LogEntry& entry);

// One scenario result: "scenarioid" (low 32 bits), the flow results under "flows" and the
// monitor result sets under "monitors", each stored under its identifier (a later element
// with the same identifier replaces an earlier one).
void Parse(const rapidjson::Value& value, ScenarioResultObject& result);

// One flow result object.
void Parse(const rapidjson::Value& value, ResultObject& flow);

// One monitor result object; its samples count only when "type" came first and is
// "networkinfo".
void Parse(const rapidjson::Value& value, MonitorResultSet& set);

// A "snapshots" array: elements without a session or byte member are skipped.
void Parse(const rapidjson::Value& value, std::vector<ResultSnapshot>& snapshots);

// A "latencyarray" array.
void Parse(const rapidjson::Value& value, std::vector<LatencyResult>& latencies);

// A "histogram" object.
void Parse(const rapidjson::Value& value, LatencyHistogram& histogram);

// An array of integers, appended in order; other elements are skipped.
void Parse(const rapidjson::Value& value, std::vector<std::int64_t>& integers);

}  // namespace Calverin
