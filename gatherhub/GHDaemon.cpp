/*
 * Runs the gatherhub daemon as a single RPC server instance that also owns a JSON device server,
 * the list of known mobile devices, the RPC objects that clients create for them, and the machine
 * and service identities. CreateInstance must come before Instance, and DestroyInstance deletes
 * the instance, which stops everything. startup launches the device server on a "Heartbeats"
 * thread and then serves RPC on the calling thread via listen. Once listen returns, any failure
 * recorded by the device server is rethrown. stop shuts the RPC server first, then the device
 * server, then joins the thread. A timer tick expires pending device answers and stops the daemon
 * after a recorded signal.
 */
#include <Calverin/GHDaemon.h>

#include <Calverin/DeviceAnswers.h>
#include <Calverin/ExceptionMapper.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/MobileDeviceList.h>
#include <Calverin/RPCMobileDevice.h>
#include <Calverin/RPCMobileDeviceList.h>
#include <Calverin/StopSignal.h>
#include <Calverin/Time/Nanoseconds.h>

#include "communication_impl/RegisterAllCommands.h"
#include "json_server/Server.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace Calverin {

namespace {

// An environment variable that is unset or set to an empty string both fall back to the built-in
// path.
std::string identityFile(const char* variable, const char* fallback) {
  const char* path = std::getenv(variable);
  return (path && *path) ? std::string(path) : std::string(fallback);
}

}  // namespace

struct GHDaemon::Impl {
  // Impl is built in GHDaemon's initialiser list with the daemon itself as the RPC server that the
  // answers use.
  explicit Impl(RPC::Server& server) : mAnswers(server) {}

  // Client replies that wait for devices; what they hand out needs only the server.
  DeviceAnswers mAnswers;
  // Created fresh in each startup call, so a later startup replaces the previous server object.
  std::unique_ptr<Json::Server> mDeviceServer;
  std::thread mHeartbeatThread;
  MobileDeviceList mDevices;
  // Shared so that a session clean-up never outlives the list it edits.
  std::shared_ptr<RPCMobileDeviceList> mDeviceObjects = std::make_shared<RPCMobileDeviceList>();
  std::string mMachineId;
  std::string mServiceId;

  // Set by the "Heartbeats" thread when the device server could not serve.
  std::mutex mDeviceServerErrorMutex;
  // Written by the "Heartbeats" thread and read by startup after listen returns; both accesses
  // hold the mutex above.
  std::exception_ptr mDeviceServerError;
  // Ensures the tick listener is added only once and removed in the destructor only if it was
  // added.
  bool mTickListening = false;
  // Copied when startup runs, so limits set afterwards reach only the next startup.
  Json::ServerLimits mDeviceServerLimits;
};

namespace {
// The "Heartbeats" thread while it runs; read without the daemon, which may be going.
std::atomic<std::thread::id> sHeartbeatThreadId{};
}  // namespace

// Not synchronised: create, use and destroy are expected to happen on one thread.
GHDaemon* GHDaemon::sInstance = nullptr;

void GHDaemon::CreateInstance() {
  if (sInstance) {
    FV_LOG(CRITICAL) << "GHDaemon::CreateInstance: an instance exists already";
    std::abort();
  }
  sInstance = new GHDaemon();
}

GHDaemon& GHDaemon::Instance() {
  if (!sInstance) {
    FV_LOG(CRITICAL) << "GHDaemon::Instance: no instance";
    std::abort();
  }
  return *sInstance;
}

// Calling this with no instance does nothing; otherwise the destructor runs stop before the
// pointer is cleared.
void GHDaemon::DestroyInstance() {
  GHDaemon* instance = sInstance;
  if (!instance) return;
  delete instance;
  sInstance = nullptr;
}

GHDaemon::GHDaemon() : mImpl(new Impl(*this)) {
  // readFirstLine yields an empty identity when the file cannot be opened.
  mImpl->mMachineId = readFirstLine(identityFile("GATHERHUB_MACHINE_ID_FILE", kMachineIdFile));
  mImpl->mServiceId = readFirstLine(identityFile("GATHERHUB_UUID_FILE", kServiceIdFile));
}

GHDaemon::~GHDaemon() {
  FV_LOG(TRACE) << "GHDaemon:261: ~GHDaemon";
  // stop joins the "Heartbeats" thread before the Impl and its device server are freed, so the
  // thread never touches freed members.
  stop();
  if (mImpl->mTickListening) removeGlobalTimerTickListener(*this);
  // The Impl's members go in reverse order: device objects first, the device server last.
}

void GHDaemon::startup() {
  // After stop has joined the thread, it is no longer joinable, so startup may run again; only a
  // second startup while the thread still runs aborts.
  if (mImpl->mHeartbeatThread.joinable()) {
    FV_LOG(CRITICAL) << "GHDaemon::startup: the Heartbeats thread runs already";
    std::abort();
  }
  mImpl->mDeviceServer.reset(new Json::Server());
  Json::ServerLimits limits = mImpl->mDeviceServerLimits;
  rlimit files{};
  // Every connection takes a descriptor; some stay for the listeners, the RPC clients and logs.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY && files.rlim_cur > 256) {
    limits.maxConnections = std::min<std::size_t>(limits.maxConnections, files.rlim_cur - 128);
  }
  mImpl->mDeviceServer->setLimits(limits);
  // The thread reads mDeviceServer, so the server must be created and configured before this line.
  mImpl->mHeartbeatThread = std::thread([this] { runHeartbeatThread(); });
  FV_LOG(TRACE) << "Start RPC";
  registerAllCommands(*this);
  setExceptionMapper(&rethrowAsCommunicationError);
  // The tick notices a recorded SIGTERM or SIGINT and stops the daemon on this thread.
  if (!mImpl->mTickListening) {
    addGlobalTimerTickListener(*this);
    mImpl->mTickListening = true;
  }
  // The device server error is checked only after this call returns.
  listen(kRPCPort);

  std::lock_guard<std::mutex> lock(mImpl->mDeviceServerErrorMutex);
  if (mImpl->mDeviceServerError) std::rethrow_exception(mImpl->mDeviceServerError);
}

// Called on the "Heartbeats" thread while the daemon runs, the task is posted to the RPC server;
// in every other case, including no instance or a stopped server, it runs right away on the
// caller's thread.
void GHDaemon::RunOnRpcThread(const std::function<void()>& task) {
  if (sHeartbeatThreadId.load() == std::this_thread::get_id()) {
    GHDaemon* daemon = sInstance;
    if (daemon && daemon->is_running()) {
      daemon->post_task(task);
      return;
    }
  }
  task();
}

void GHDaemon::runHeartbeatThread() {
  // Stored first so that RunOnRpcThread recognises this thread even while start is still running.
  sHeartbeatThreadId.store(std::this_thread::get_id());
  pthread_setname_np(pthread_self(), "Heartbeats");
  FV_LOG(TRACE) << "Start HeartbeatService";
  try {
    mImpl->mDeviceServer->start(kDevicePort);
  } catch (const std::exception& e) {
    // Without the device server the daemon is of no use: end it the way a failed RPC
    // start ends it, with the reason, on the main thread.
    FV_LOG(CRITICAL) << "Device server on port " << kDevicePort << " failed: " << e.what();
    {
      std::lock_guard<std::mutex> lock(mImpl->mDeviceServerErrorMutex);
      mImpl->mDeviceServerError = std::make_exception_ptr(
          std::runtime_error(std::string("device server on port 9100: ") + e.what()));
    }
    // The stop is posted rather than called here, so it runs on the RPC server's own thread; the
    // is_running check skips it if the server has already stopped.
    post_task([this] {
      if (is_running()) RPC::Server::stop();
    });
  }
}

// Each step checks its state first, so calls from the tick, from startup's failure path and from
// the destructor can follow one another.
void GHDaemon::stop() {
  FV_LOG(INFO) << "Stopping the RPC server";
  if (is_running()) {
    FV_LOG(TRACE) << "Stop RPC";
    RPC::Server::stop();
  }
  FV_LOG(INFO) << "Stopping the Heartbeat server";
  if (mImpl->mDeviceServer && mImpl->mDeviceServer->is_running()) {
    FV_LOG(TRACE) << "Stop HeartbeatService";
    mImpl->mDeviceServer->stop();
  }
  if (mImpl->mHeartbeatThread.joinable()) {
    mImpl->mHeartbeatThread.join();
    // Clearing the id makes RunOnRpcThread run tasks inline once the thread is gone.
    sHeartbeatThreadId.store(std::thread::id());
  }
}

void GHDaemon::setDeviceServerLimits(const Json::ServerLimits& limits) { mImpl->mDeviceServerLimits = limits; }

void GHDaemon::onTimerTick() {
  // Expiry runs on every tick, whether or not a signal has been recorded.
  mImpl->mAnswers.expire(DeviceAnswers::Clock::now());
  if (recordedSignal() != 0 && is_running()) stop();
}

DeviceAnswers& GHDaemon::deviceAnswers() { return mImpl->mAnswers; }

std::shared_ptr<MobileDevice> GHDaemon::getOrCreateDevice(std::string uuid) {
  return mImpl->mDevices.getOrCreate(std::move(uuid));
}

std::vector<std::string> GHDaemon::getDeviceIdentifiers() const { return mImpl->mDevices.getIdentifiers(); }

std::int64_t GHDaemon::getDeviceListSize() const { return static_cast<std::int64_t>(mImpl->mDevices.size()); }

std::shared_ptr<RPCMobileDevice> GHDaemon::createDeviceObject(RPC::ClientSession* session, const std::string& uuid,
                                                              const std::string& userText) {
  // The same session asking again for the same uuid gets back its existing object rather than a
  // second one.
  if (auto existing = mImpl->mDeviceObjects->findOf(session, uuid)) return existing;
  auto device = mImpl->mDevices.find(uuid);
  auto object = std::make_shared<RPCMobileDevice>(std::move(device), userText);
  mImpl->mDeviceObjects->add(object, session, uuid);
  // With a null session no cleanup is registered, so the object stays until destroyDeviceObject
  // removes it.
  if (session) {
    const RPC::RemoteId id = object->getRemoteId();
    // The cleanup holds only a weak reference, so a session ending after the list is gone does
    // nothing. The dynamic_cast check confirms that the id still names a device object before
    // removing it.
    const std::weak_ptr<RPCMobileDeviceList> list = mImpl->mDeviceObjects;
    session->addCleanup([id, list] {
      const auto objects = list.lock();
      if (objects && dynamic_cast<RPCMobileDevice*>(RPC::ServerObjectInterface::FindInterfaceById(id))) {
        objects->remove(id);
      }
    });
  }
  return object;
}

std::vector<std::shared_ptr<RPCMobileDevice>> GHDaemon::getDeviceObjectsOf(const RPC::ClientSession* session) const {
  return mImpl->mDeviceObjects->objectsOf(session);
}

void GHDaemon::destroyDeviceObject(RPCMobileDevice* object) {
  if (object) mImpl->mDeviceObjects->remove(object->getRemoteId());
}

bool GHDaemon::isDeviceObjectOf(const RPC::ClientSession* session, const RPCMobileDevice& object) const {
  return mImpl->mDeviceObjects->sessionOf(object.getRemoteId()) == session;
}

std::vector<std::string> GHDaemon::getManagementIPAddresses() const {
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (!inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) continue;
    if (std::string(text) != "127.0.0.1") addresses.emplace_back(text);
  }
  freeifaddrs(list);
  return addresses;
}

std::string GHDaemon::getMachineId() const { return mImpl->mMachineId; }

std::string GHDaemon::getServiceId() const { return mImpl->mServiceId; }

// A missing file logs a warning and gives an empty string; an empty file also gives an empty
// string, and the newline is never included.
std::string readFirstLine(const std::string& path) {
  std::ifstream file(path);
  if (!file.is_open()) {
    FV_LOG(WARNING) << "Cannot read '" << path << "'";
    return std::string();
  }
  std::string line;
  std::getline(file, line);
  return line;
}

std::int64_t realTimeNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Nanoseconds since the epoch; for example, tv_sec 2 and tv_nsec 5 give 2000000005.
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::int64_t systemClockNow() { return SystemNanosNow(); }

}  // namespace Calverin
