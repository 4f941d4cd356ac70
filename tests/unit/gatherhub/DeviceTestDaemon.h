#pragma once

#include "GHDaemonFixture.h"
#include "LogCapture.h"

#include "json_server/HeartbeatHandlers.h"

namespace Calverin {
namespace Testing {

// The daemon object (for its device list) with the heartbeat handlers registered, as the
// device server has them.
class DeviceTestDaemon {
 public:
  DeviceTestDaemon() : mFile("id\n"), mDaemon(mFile.path(), mFile.path()) { Json::registerHeartbeatHandlers(); }
  GHDaemon& operator*() const { return *mDaemon; }
  GHDaemon* operator->() const { return &*mDaemon; }

 private:
  TextFile mFile;
  DaemonInstance mDaemon;
};

}  // namespace Testing
}  // namespace Calverin
