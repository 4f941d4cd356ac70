/*
 * Reads the interface objects that devices send into NetworkInterface records, and monitor samples
 * into NetworkInfoMonitorResult. Each key is resolved to a variable and dispatched to a small
 * reader. The reader checks the JSON kind and, on a mismatch, logs a kind error and leaves the
 * field as it was. Address arrays replace the previous list as a whole, with entries that do not
 * parse logged and dropped; IPv6 entries are split into link-local and other lists, and some
 * ranges are discarded. The functions in the Json namespace apply these readers to arrays,
 * appending a freshly made record or sample for each object element.
 */
#include "json_server/NetworkInfoParser.h"

#include "json_server/DeviceVocabulary.h"
#include "json_server/HeartbeatHandlers.h"
#include <Calverin/Logging/LogText.h>

#include <Calverin/IPv6Address.h>
#include <Calverin/Logging/LogHelper.h>

#include <stdexcept>

namespace Calverin {

namespace {

using Json::logKindError;
using Json::memberKey;
using Json::stringText;
using N = MobileDeviceNetworkInfoVariable;

void readText(const rapidjson::Value::ConstMemberIterator& member, std::string& field) {
  if (!member->value.IsString()) return logKindError(memberKey(member), "STRING");
  field = stringText(member->value);
}

// Checked first because rapidjson's GetInt64 is defined only for a value held as a 64-bit integer.
void readInteger(const rapidjson::Value::ConstMemberIterator& member, std::int64_t& field) {
  if (!Json::isInteger(member->value)) return logKindError(memberKey(member), "INT64");
  field = member->value.GetInt64();
}

void readIPv4(const rapidjson::Value::ConstMemberIterator& member, std::vector<IPv4Address>& addresses) {
  if (!member->value.IsArray()) return logKindError(memberKey(member), "ARRAY");
  // Built apart and swapped in at the end: a non-array leaves the old list, while a valid array
  // replaces it completely, even when every entry is bad and the result is empty. Non-string
  // entries are skipped without a log.
  std::vector<IPv4Address> read;
  for (const auto& element : member->value.GetArray()) {
    if (!element.IsString()) continue;
    const std::string text = stringText(element);
    try {
      read.push_back(IPv4Address::FromString(text));
    } catch (const IPv4Address::ParseError&) {
      FV_LOG(ERROR) << "Invalid IPv4 address : " << Logging::LogText(text);
    }
  }
  addresses.swap(read);
}

// Multicast, 100::/8, 400::/6 and the loopback address are not kept.
bool isKeptIPv6(const IPv6Address::Bytes& b) {
  // Tests only the first byte: 0xFF is multicast, 0x01 is 100::/8, and 0x04 to 0x07 is 400::/6.
  // For example, "ff02::1" starts with 0xFF and is dropped.
  if (b[0] == 0xFF || b[0] == 0x01 || (b[0] >= 0x04 && b[0] <= 0x07)) return false;
  // ::1 has every byte zero except the last, which is 1.
  IPv6Address::Bytes loopback{};
  loopback[15] = 1;
  return b != loopback;
}

void readIPv6(const rapidjson::Value::ConstMemberIterator& member, NetworkInterface& record) {
  if (!member->value.IsArray()) return logKindError(memberKey(member), "ARRAY");
  // Cleared only after the kind check, so a non-array member keeps both earlier lists.
  record.ipv6LinkLocal.clear();
  record.ipv6Other.clear();
  for (const auto& element : member->value.GetArray()) {
    if (!element.IsString()) continue;
    const std::string text = stringText(element);
    // The prefix length is cut off only for parsing; the full text is what gets stored. For
    // example, "fe80::1/64" is parsed as "fe80::1" and kept as "fe80::1/64".
    const std::string address = text.substr(0, text.find('/'));
    IPv6Address::Bytes bytes;
    try {
      bytes = IPv6Address::FromString(address).bytes();
    } catch (const IPv6Address::ParseError&) {
      FV_LOG(ERROR) << "Invalid IPv6 address : " << Logging::LogText(address);
      continue;
    }
    // fe80::/10 means the first byte is 0xFE and the second byte's top two bits are 10. For fe80
    // the second byte is 0x80, and 0x80 & 0xC0 == 0x80, so it is link-local. For fec0 the result
    // is 0xC0, so it falls through to isKeptIPv6.
    if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) {
      record.ipv6LinkLocal.push_back(text);
    } else if (isKeptIPv6(bytes)) {
      record.ipv6Other.push_back(text);
    }
  }
}

}  // namespace

void Parse(const rapidjson::Value& value, NetworkInterface& record) {
  if (!value.IsObject()) return logKindError("interfaces entry", "OBJECT");
  for (auto member = value.MemberBegin(); member != value.MemberEnd(); ++member) {
    N variable;
    try {
      // FromString throws std::out_of_range for a key it does not know.
      variable = FromString<N>(memberKey(member));
    } catch (const std::out_of_range&) {
      FV_LOG(ERROR) << "Unknown Interface value: " << Logging::LogText(memberKey(member));
      continue;
    }
    switch (variable) {
      case N::Name: readText(member, record.name); break;
      case N::DisplayName: readText(member, record.displayName); break;
      case N::Mac: readText(member, record.mac); break;
      case N::Ssid: readText(member, record.ssid); break;
      case N::Bssid: readText(member, record.bssid); break;
      case N::Type:
        if (!member->value.IsString()) {
          logKindError(memberKey(member), "STRING");
        } else {
          record.type = ParseInterfaceType(stringText(member->value));
        }
        break;
      case N::IPv4: readIPv4(member, record.ipv4); break;
      case N::IPv6: readIPv6(member, record); break;
      case N::Rssi: readInteger(member, record.rssi); break;
      case N::TxRate: readInteger(member, record.txRate); break;
      case N::RxRate: readInteger(member, record.rxRate); break;
      case N::Channel: readInteger(member, record.channel); break;
      // A valid variable with no field in an interface object; it is ignored without a log.
      case N::Interfaces: break;
    }
  }
}

void Parse(const rapidjson::Value& value, NetworkInfoMonitorResult& sample) {
  if (!value.IsObject()) return logKindError("monitorresult entry", "OBJECT");
  for (auto member = value.MemberBegin(); member != value.MemberEnd(); ++member) {
    NetworkInfoSampleVariable variable;
    try {
      variable = FromString<NetworkInfoSampleVariable>(memberKey(member));
    } catch (const std::out_of_range&) {
      // Unknown sample keys are logged at CRITICAL, not ERROR as for interface keys.
      FV_LOG(CRITICAL) << "Unknown NetworkInfoMonitorResult variable: " << Logging::LogText(memberKey(member));
      continue;
    }
    if (variable == NetworkInfoSampleVariable::Timestamp) {
      Json::readInt64IfInteger(member->value, sample.timestamp);
    } else {
      // Appends to the list without clearing it, so a repeated key adds its records after the
      // earlier ones.
      Json::parseInterfaces(member->value, sample.interfaces);
    }
  }
}

namespace Json {

void parseInterfaces(const rapidjson::Value& array, NetworkInterfaceList& interfaces) {
  if (!array.IsArray()) return logKindError("interfaces", "ARRAY");
  for (const auto& element : array.GetArray()) {
    if (!element.IsObject()) {
      logKindError("interfaces entry", "OBJECT");
      continue;
    }
    // Each element starts from a default-constructed record, so members it lacks keep the
    // defaults, not values from an earlier element.
    auto record = std::make_shared<NetworkInterface>();
    Parse(element, *record);
    interfaces.push_back(std::move(record));
  }
}

void parseNetworkInfoSamples(const rapidjson::Value& array, MonitorResultSet& set) {
  if (!array.IsArray()) return logKindError("monitorresult", "ARRAY");
  for (const auto& element : array.GetArray()) {
    if (!element.IsObject()) {
      logKindError("monitorresult entry", "OBJECT");
      continue;
    }
    auto sample = std::make_shared<NetworkInfoMonitorResult>();
    Parse(element, *sample);
    set.results.push_back(std::move(sample));
  }
}

}  // namespace Json
}  // namespace Calverin
