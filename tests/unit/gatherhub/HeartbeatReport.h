#pragma once

#include "DeviceTestDaemon.h"

#include "json_server/MessageHandler.h"

#include <memory>
#include <string>

namespace Calverin {
namespace Testing {

// Applies one message of a booting device, as the device server does; returns the device.
inline std::shared_ptr<MobileDevice> report(GHDaemon& daemon, const std::string& members,
                                            const std::string& uuid = "d") {
  Json::MessageHandler handler;
  handler.handleMessage(R"({"uuid":")" + uuid + R"(","state":"booting")" + (members.empty() ? "" : ",") + members +
                        "}");
  return daemon.getOrCreateDevice(uuid);
}

}  // namespace Testing
}  // namespace Calverin
