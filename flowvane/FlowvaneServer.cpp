#include <Calverin/FlowvaneServer.h>

#include <Calverin/FlowvaneExceptionMapper.h>
#include <Calverin/Engine/FlowvaneInterface.h>
#include <Calverin/HostFacts.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Logging/LogText.h>
#include <Calverin/Engine/PhysicalInterfaceImpl.h>
#include <Calverin/Engine/ThreadScheduling.h>
#include <Calverin/PortConfigFile.h>
#include <Calverin/RPC/MessageProtocol/ReceiveBudget.h>
#include <Calverin/Stack/LeakChecker.h>
#include <Calverin/Stack/Scheduler.h>
#include <Calverin/commands/RegisterCommands.h>

#include <pthread.h>
#include <sched.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace Calverin {

namespace {

constexpr const char* kReceiveBudgetVariable = "FLOWVANE_RPC_INCOMPLETE_MESSAGES_MIB";

// The budget of incomplete RPC messages: FLOWVANE_RPC_INCOMPLETE_MESSAGES_MIB mebibytes when that is
// a positive whole number, the default otherwise.
std::size_t ReceiveBudgetFromEnvironment() {
  constexpr std::size_t fallback = RPC::MessageProtocol::ReceiveBudget::DefaultLimit;
  const char* text = std::getenv(kReceiveBudgetVariable);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const unsigned long long mib = std::strtoull(text, &end, 10);
  if (*end != '\0' || text[0] == '-' || mib == 0 || mib > (1ull << 20)) {
    FV_LOG(WARNING) << kReceiveBudgetVariable << "=" << Logging::LogText(text) << " is no number of MiB from 1 to "
                    << (1ull << 20) << "; using " << fallback / (1024 * 1024);
    return fallback;
  }
  return static_cast<std::size_t>(mib) * 1024 * 1024;
}

}  // namespace

FlowvaneServer::FlowvaneServer()
    : mSeries(GetFlowvaneSeries()), mMachineId(GetMachineId()), mServiceUUID(GetServiceUUID()) {}

FlowvaneServer::~FlowvaneServer() {
  // A started interface must be finalised before it is destroyed (finalize is idempotent).
  finalizeInterfaces();
}

void FlowvaneServer::startup(const CPUConfig& config, unsigned short port) {
  setupInterfaces(config);
  try {
    setExceptionMapper([] { rethrow_rpc_exception(); });
    Communication::RegisterCommands(*this);
    addGlobalTimerTickListener(*this);
    setReceiveBudget(ReceiveBudgetFromEnvironment());
    listen(port);
  } catch (...) {
    removeGlobalTimerTickListener(*this);
    finalizeInterfaces();
    throw;
  }
  removeGlobalTimerTickListener(*this);
}

void FlowvaneServer::setupInterfaces(const CPUConfig& config) {
  for (const auto& descriptor : GetInterfaceDescriptors()) {
    const PortLocalCPUConfig* plan = nullptr;
    for (const auto& node : config.nodes) {
      for (const auto& portPlan : node.ports) {
        if (portPlan.name == descriptor.name) {
          plan = &portPlan;
          break;
        }
      }
      if (plan) break;
    }
    if (!plan) throw std::runtime_error("Port not found in CPU config: " + descriptor.name);
    // Appended at once: an interface under construction may look at the ones before it.
    mPhysicalInterfaces.push_back(PhysicalInterface::Create(*this, *plan, descriptor));
  }

  // A stack thread on a core that no other thread of the plan uses polls, as packet threads do.
  const std::set<std::int32_t> shared = config.getSharedCores();
  for (const auto& node : config.nodes) {
    auto& pool = Stack::Scheduler::GetWorkerPoolConfig(static_cast<int>(node.node));
    for (int core : node.stackcores) pool.push_back(Stack::WorkerConfig{true, core, shared.count(core) == 0});
  }
  Stack::Scheduler::ApplyWorkerPoolConfig();

  // The RPC batch threads stay off the packet threads' cores (they poll), on what the main
  // thread may use now; none left: they keep that.
  cpu_set_t batch;
  CPU_ZERO(&batch);
  if (pthread_getaffinity_np(pthread_self(), sizeof(batch), &batch) == 0) {
    for (const auto& node : config.nodes) {
      for (const auto& portPlan : node.ports) {
        for (int core : portPlan.rxcores) {
          if (core >= 0 && core < CPU_SETSIZE) CPU_CLR(core, &batch);
        }
        for (int core : portPlan.txcores) {
          if (core >= 0 && core < CPU_SETSIZE) CPU_CLR(core, &batch);
        }
      }
    }
    setBatchThreadAffinity(batch);
  }

  // An out-of-range master core leaves an empty set, which the system refuses: the main
  // thread then keeps its affinity.
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (config.mastercore >= 0 && config.mastercore < CPU_SETSIZE) CPU_SET(config.mastercore, &cpus);
  if (const int error = pthread_setaffinity_np(pthread_self(), sizeof(cpus), &cpus)) {
    FV_LOG(WARNING) << "The main thread cannot be pinned to mastercore " << config.mastercore << " ("
                    << std::strerror(error) << "); it runs unpinned. Check the cores of the CPU plan in flowvane_cfg.xml.";
  }

  // A packet thread on a core that other threads of the plan use as well backs off when idle.
  for (auto& interface : mPhysicalInterfaces) interface->getEngine()->setSharedCores(shared);

  const auto now = std::chrono::system_clock::now();
  for (auto& interface : mPhysicalInterfaces) interface->start(now);
  // The main thread serves the clients: on a shared core, "Stream.Start" and the like must
  // not wait behind the busy threads there. Asked for after the packet threads were made,
  // which choose for themselves.
  if (shared.count(config.mastercore) != 0) RequestShortTimeSlice();
}

void FlowvaneServer::shutdown() {
  // Traffic first: the clients' clean-ups then find the ports' stacks quiet, not each step
  // queued behind received frames and streams on a loaded machine.
  for (auto& interface : mPhysicalInterfaces) interface->quiesce();
  stop();
  finalizeInterfaces();
}

void FlowvaneServer::finalizeInterfaces() {
  for (auto& interface : mPhysicalInterfaces) interface->finalize();
}

void FlowvaneServer::onTimerTick() {
  const auto now = std::chrono::system_clock::now();
  if (now >= mNextLeakReport) {
    if (getNumberOfSessions() == 0) Stack::LeakChecker::Get().report();
    mNextLeakReport = now + std::chrono::seconds(2);
  }
  for (auto& interface : mPhysicalInterfaces) interface->printStats();
}

std::vector<PhysicalInterface*> FlowvaneServer::getPhysicalInterfaces() const {
  std::vector<PhysicalInterface*> result;
  result.reserve(mPhysicalInterfaces.size());
  for (const auto& interface : mPhysicalInterfaces) result.push_back(interface.get());
  return result;
}

std::map<RPC::RemoteId, std::vector<std::string>> FlowvaneServer::getUsers() {
  std::map<RPC::RemoteId, std::vector<std::string>> users;
  for (auto& physical : mPhysicalInterfaces)
    for (FlowvaneInterface* interface : physical->getFlowvaneInterfaces())
      interface->getUsers(users[RPC::RemoteId(interface->getName())]);
  return users;
}

}  // namespace Calverin
