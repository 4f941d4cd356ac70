#pragma once

#include <Calverin/CPUConfig.h>
#include <Calverin/FlowvaneConfigFile.h>
#include <Calverin/FlowvaneServer.h>
#include <Calverin/Logging/Logger.h>

#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <exception>
#include <iostream>
#include <string>

namespace Calverin {
namespace Testing {

// The log of a test server: INFO and above, to standard output by `flush` (flowvane's own
// writer unless the tool shares standard output with lines of its own).
inline void LogToStandardOutput(const Logging::FlushFunction& flush = &FlowvaneServer::write_log) {
  FlowvaneServer::log_to_stdout = true;
  Logging::Logger::Instance().setTreshold(Logging::INFO);
  Logging::Logger::Instance().setFlushFunction(flush);
}

// The CPU plan of flowvane_cfg.xml in KQCONFPATH, as flowvane reads it.
inline CPUConfig ConfiguredCPUPlan() {
  FlowvaneConfigFile configFile("flowvane_cfg.xml");
  configFile.Process();
  return configFile.GetCPUConfig();
}

// Runs the port server with its whole command set and the families that `addCommands` registers
// on it beside them: configuration from KQCONFPATH as for flowvane, logs at INFO to standard
// output; SIGTERM or SIGINT ends it. `tool` names the program in the line of a server that
// stopped.
template <typename AddCommands>
int RunTestServer(const std::string& tool, AddCommands addCommands) {
  LogToStandardOutput();
  try {
    const CPUConfig plan = ConfiguredCPUPlan();
    FlowvaneServer server;
    addCommands(server);
    boost::asio::signal_set signals(server.getIOContext(), SIGTERM, SIGINT);
    signals.async_wait([&server](const boost::system::error_code& error, int) {
      if (!error) server.shutdown();
    });
    server.startup(plan);
  } catch (const std::exception& e) {
    std::cout << tool << " stopped: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace Testing
}  // namespace Calverin
