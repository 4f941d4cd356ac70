#pragma once

// Readers of the network-interface objects that devices send, in the "networkinfo" member
// of a heartbeat and in the samples of a network-information monitor.

#include <Calverin/MonitorResult.h>
#include <Calverin/NetworkInfoMonitorResult.h>
#include <Calverin/NetworkInterface.h>

#include <rapidjson/document.h>

namespace Calverin {

// Sets each field whose member the interface object carries; the others keep their values.
// Members of the wrong kind, unknown keys and bad addresses are logged and skipped.
void Parse(const rapidjson::Value& value, NetworkInterface& record);

// One monitor sample: "timestamp" and the "interfaces" it saw.
void Parse(const rapidjson::Value& value, NetworkInfoMonitorResult& sample);

namespace Json {

// Appends one new record per object of an "interfaces" array (a kind error for anything else).
void parseInterfaces(const rapidjson::Value& array, NetworkInterfaceList& interfaces);
// Appends one new sample per object of a "monitorresult" array.
void parseNetworkInfoSamples(const rapidjson::Value& array, MonitorResultSet& set);

}  // namespace Json
}  // namespace Calverin
