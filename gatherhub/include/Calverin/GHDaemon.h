#pragma once

#include <Calverin/MobileDevice.h>
#include <Calverin/RPC/ClientSession.h>
#include <Calverin/RPC/Server.h>
#include <Calverin/RPC/TimerTickListener.h>

#include "json_server/ServerLimits.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Calverin {

class DeviceAnswers;
class RPCMobileDevice;

// The one object of the daemon process: its RPC server (port 9101), the owner of the
// device server (port 9100) and of its "Heartbeats" thread, of the known devices and of
// the device remote objects handed to clients, and the holder of the host's identity.
class GHDaemon final : public RPC::Server, private RPC::TimerTickListener {
 public:
  static constexpr unsigned short kRPCPort = 9101;
  static constexpr unsigned short kDevicePort = 9100;
  // Where the identity is read from; the environment variables GATHERHUB_MACHINE_ID_FILE
  // and GATHERHUB_UUID_FILE name other files (for tests).
  static constexpr const char* kMachineIdFile = "/etc/machine-id";
  static constexpr const char* kServiceIdFile = "/etc/opt/Flowvane/gatherhub.uuid";

  // Programming errors (a second instance, no instance) end the process.
  static void CreateInstance();
  static GHDaemon& Instance();
  static void DestroyInstance();
  // Runs `task` now; on the "Heartbeats" thread of a daemon that serves RPC, later on the
  // RPC thread instead (what clients may look up must not end on the device thread).
  static void RunOnRpcThread(const std::function<void()>& task);

  ~GHDaemon();

  // Starts the device server on the "Heartbeats" thread and serves RPC on this thread
  // until stopped. A socket that cannot be served leaves as an exception.
  void startup();
  // Stops the RPC server, then the device server, and joins the "Heartbeats" thread.
  // Main thread only; harmless when repeated or before startup.
  void stop();
  // The device server's bounds, for the next startup. The number of connections is
  // further held below the process's file-descriptor limit.
  void setDeviceServerLimits(const Json::ServerLimits& limits);

  // Device list. Called by the device server's thread and by commands.
  std::shared_ptr<MobileDevice> getOrCreateDevice(std::string uuid);
  std::vector<std::string> getDeviceIdentifiers() const;
  std::int64_t getDeviceListSize() const;

  // Device remote objects (RPC thread only). createDeviceObject returns the session's
  // object of the device, made on first request and dropped when the session ends;
  // Communication::UnknownMobileDevice when no device of the uuid has made contact.
  std::shared_ptr<RPCMobileDevice> createDeviceObject(RPC::ClientSession* session, const std::string& uuid,
                                                      const std::string& userText);
  // The session's objects, or every object for a null session; ascending by RemoteId.
  std::vector<std::shared_ptr<RPCMobileDevice>> getDeviceObjectsOf(const RPC::ClientSession* session) const;
  // Drops the daemon's reference; null or unknown objects are ignored.
  void destroyDeviceObject(RPCMobileDevice* object);
  // Whether the object was made for that session.
  bool isDeviceObjectOf(const RPC::ClientSession* session, const RPCMobileDevice& object) const;

  // The client replies that wait for a device's answer; the timer tick gives up those
  // past their deadline.
  DeviceAnswers& deviceAnswers();

  // Dotted IPv4 addresses of the host's interfaces except 127.0.0.1, in the system's order.
  std::vector<std::string> getManagementIPAddresses() const;
  std::string getMachineId() const;
  std::string getServiceId() const;

 private:
  GHDaemon();
  void onTimerTick() override;
  void runHeartbeatThread();

  struct Impl;
  std::unique_ptr<Impl> mImpl;
  static GHDaemon* sInstance;
};

// The first line of a text file without its newline; "" (and a WARNING) when unreadable.
std::string readFirstLine(const std::string& path);

// Nanoseconds since the Unix epoch, from CLOCK_REALTIME and from the system clock.
std::int64_t realTimeNow();
std::int64_t systemClockNow();

}  // namespace Calverin
