#pragma once

#include "TestServer.h"

#include <Calverin/CPUConfig.h>
#include <Calverin/FlowvaneServer.h>
#include <Calverin/Logging/Logger.h>

#include <boost/asio/signal_set.hpp>

#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Calverin {
namespace Testing {

// Standard output is shared by the tool's lines and the log's: one line at a time.
inline std::mutex& OutputMutex() {
  static std::mutex mutex;
  return mutex;
}

inline void Print(const std::string& line) {
  std::lock_guard<std::mutex> lock(OutputMutex());
  std::cout << line << std::endl;
}

// Runs a server on the configuration's CPU plan with one emulated host, which `make` builds
// on the server's first task (and reports ready); then each line of standard input is one
// command of the host, answered "ok: <line>" or "error: <line>: <why>". SIGTERM or SIGINT
// drops the host and ends the server. `label` names the host in the failure line, `tool`
// the program in the line of a server that stopped.
template <typename Host, typename Make>
int RunCommandedHost(const std::string& tool, const std::string& label, const char* rpcPort, Make make) {
  LogToStandardOutput([](const Logging::LogLine& line) {
    std::lock_guard<std::mutex> lock(OutputMutex());
    FlowvaneServer::write_log(line);
  });
  try {
    const CPUConfig plan = ConfiguredCPUPlan();
    FlowvaneServer server;
    std::mutex hostMutex;  // commands and teardown take turns
    std::unique_ptr<Host> host;
    boost::asio::signal_set signals(server.getIOContext(), SIGTERM, SIGINT);
    signals.async_wait([&](const boost::system::error_code& error, int) {
      if (error) return;
      {
        std::lock_guard<std::mutex> lock(hostMutex);
        host.reset();
      }
      server.shutdown();
    });
    server.post_task([&] {
      try {
        std::lock_guard<std::mutex> lock(hostMutex);
        host = make();
      } catch (const std::exception& e) {
        Print(label + " failed: " + e.what());
        server.shutdown();
        return;
      }
      std::thread([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
          if (line.empty()) continue;
          std::lock_guard<std::mutex> lock(hostMutex);
          if (!host) break;
          try {
            host->command(line);
            Print("ok: " + line);
          } catch (const std::exception& e) {
            Print("error: " + line + ": " + e.what());
          }
        }
      }).detach();
    });
    server.startup(plan, static_cast<unsigned short>(std::stoi(rpcPort)));
  } catch (const std::exception& e) {
    Print(tool + " stopped: " + e.what());
    return 1;
  }
  return 0;
}

}  // namespace Testing
}  // namespace Calverin
