#pragma once

#include <Calverin/Logging/Logger.h>
#include <Calverin/RPC/Server.h>

#include <iostream>

namespace Calverin {
namespace Testing {

// One line per command, tab-separated: name, argument kinds, reply kind, "deferred" or
// "direct"; scripts/command-reference.py makes the command reference of it.
inline void PrintSignatures(const RPC::Server& server, std::ostream& out) {
  for (const auto& [name, signature] : server.getCommandSignatures()) {
    out << name << '\t' << (signature.mArguments ? signature.mArguments() : "?") << '\t'
        << (signature.mResult ? signature.mResult() : "?") << '\t' << (signature.mDeferred ? "deferred" : "direct")
        << '\n';
  }
}

// Registration logs nothing that the listing needs.
inline void Quiet() {
  Logging::Logger::Instance().setFlushFunction([](const Logging::LogLine&) {});
  Logging::Logger::Instance().setTreshold(Logging::CRITICAL);
}

}  // namespace Testing
}  // namespace Calverin
