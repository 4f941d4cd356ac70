#pragma once

#include <Calverin/CPUConfig.h>
#include <Calverin/Communication/BatchTags.h>
#include <Calverin/Communication/GetTypeName.h>
#include <Calverin/Logging/Logger.h>
#include <Calverin/Engine/PhysicalInterface.h>
#include <Calverin/RPC/RemoteId.h>
#include <Calverin/RPC/Server.h>
#include <Calverin/RPC/TimerTickListener.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace Calverin {

// The root object of the port server: the RPC server of port 9002, owner of the physical
// interfaces and holder of the host identity that the server commands report.
class FlowvaneServer : public RPC::Server, public RPC::TimerTickListener {
 public:
  static constexpr unsigned short kPort = 9002;

  // Learns the series (runs the series tool), the machine and the service identifier.
  FlowvaneServer();
  ~FlowvaneServer();

  // Creates and starts the interfaces, registers the commands and serves RPC until
  // shutdown(); exceptions of every step pass to the caller.
  void startup(const CPUConfig& config, unsigned short port = kPort);
  void setupInterfaces(const CPUConfig& config);
  // Quiets the interfaces (no streams, received frames dropped), stops the RPC server,
  // then finalises every interface.
  void shutdown();

  void onTimerTick() override;

  std::vector<PhysicalInterface*> getPhysicalInterfaces() const;
  std::string getServiceType() const { return "Flowvane"; }
  std::string getSeries() const { return mSeries; }
  std::string getMachineId() const { return mMachineId; }
  std::string getServiceUUID() const { return mServiceUUID; }
  // Every traffic interface by name, with its users (possibly none).
  std::map<RPC::RemoteId, std::vector<std::string>> getUsers();

  // The port server's log sink: syslog, and standard output when log_to_stdout is set.
  static void write_log(const Logging::LogLine& line);
  static bool log_to_stdout;

  // Registers "<name of C>/Batch": the getter applied to each id of one list, or (arity 3)
  // to the i-th elements of a list of ids and two lists of 64-bit integers.
  template <typename C, typename F>
  void do_registerBatch(F handler, std::integral_constant<int, 1>);
  template <typename C, typename F>
  void do_registerBatch(F handler, std::integral_constant<int, 3>);

 private:
  void finalizeInterfaces();

  std::string mSeries;
  std::string mMachineId;
  std::string mServiceUUID;
  std::vector<std::unique_ptr<PhysicalInterface>> mPhysicalInterfaces;
  std::chrono::system_clock::time_point mNextLeakReport{};
};

template <typename C, typename F>
void FlowvaneServer::do_registerBatch(F handler, std::integral_constant<int, 1>) {
  using Result = std::decay_t<decltype(handler(std::declval<RPC::ClientSession&>(), std::declval<RPC::RemoteId>()))>;
  auto batch = [handler](RPC::ClientSession& session, std::vector<RPC::RemoteId> ids) mutable {
    std::vector<Result> results;
    results.reserve(ids.size());
    for (const auto& id : ids) results.push_back(handler(session, id));
    return results;
  };
  do_register<Communication::Batch<Communication::Bound<C>>>(
      Communication::GetTypeName(RPC::Identity<C>()) + "/Batch", batch, RPC::Detail::ArgumentTypeIsVoid<false>(),
      RPC::Detail::ResultTypeTag<std::vector<Result>>());
}

template <typename C, typename F>
void FlowvaneServer::do_registerBatch(F handler, std::integral_constant<int, 3>) {
  using Result = std::decay_t<decltype(handler(std::declval<RPC::ClientSession&>(), std::declval<RPC::RemoteId>(),
                                               std::declval<long>(), std::declval<long>()))>;
  auto batch = [handler](RPC::ClientSession& session, std::vector<RPC::RemoteId> ids, std::vector<long> first,
                         std::vector<long> second) mutable {
    if (ids.size() != first.size() || ids.size() != second.size())
      throw std::invalid_argument("Batch lists differ in length: " + std::to_string(ids.size()) + ", " +
                                  std::to_string(first.size()) + ", " + std::to_string(second.size()));
    std::vector<Result> results;
    results.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) results.push_back(handler(session, ids[i], first[i], second[i]));
    return results;
  };
  do_register<Communication::Batch<Communication::Bound<C>>>(
      Communication::GetTypeName(RPC::Identity<C>()) + "/Batch", batch, RPC::Detail::ArgumentTypeIsVoid<false>(),
      RPC::Detail::ResultTypeTag<std::vector<Result>>());
}

}  // namespace Calverin
