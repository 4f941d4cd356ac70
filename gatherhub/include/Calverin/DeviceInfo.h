#pragma once

#include <Calverin/OSSupport.h>

#include <array>
#include <cstdint>
#include <string>

namespace Calverin {

// What a device reports about itself; the defaults are what clients see before it does.
struct DeviceInfo {
  std::string appVersion = "0.1";
  std::array<std::int32_t, 4> appVersionParts{{0, 0, 0, 0}};  // major, minor, patch, build
  std::int64_t batteryLevel = 100;
  std::string givenName = "Booting Device";
  OsType osType = OsType::NotKnown;
  std::string osVersion = "(Version not known yet)";
  std::string deviceType = "unknown";
  std::string uuid;
};

}  // namespace Calverin
