#pragma once

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Logging/LogText.h>

// For controllers whose errors clients match in the log by a fixed source name: logs
// "<SOURCE>:<line> throw Communication::<TYPE>[(<value>)]" at WARNING, then throws
// Calverin::Communication::TYPE. SOURCE is the source path below flowvane/ without
// extension ("StackControllers/DHCPv4SessionController").
#define CALVERIN_CONTROLLER_THROW(SOURCE, TYPE, VALUE)                                                   \
  do {                                                                                                  \
    const auto& fvValue_ = (VALUE);                                                                     \
    FV_LOG(WARNING) << SOURCE << ":" << __LINE__ << " throw Communication::" #TYPE "("                \
                    << ::Calverin::Logging::LogText(fvValue_) << ")";                                 \
    throw ::Calverin::Communication::TYPE(fvValue_);                                                    \
  } while (0)

#define CALVERIN_CONTROLLER_THROW0(SOURCE, TYPE)                                     \
  do {                                                                              \
    FV_LOG(WARNING) << SOURCE << ":" << __LINE__ << " throw Communication::" #TYPE; \
    throw ::Calverin::Communication::TYPE();                                        \
  } while (0)

namespace Calverin {

// The same log line with a line number that is part of the message clients match, for
// refusals whose number must not move with the source: "<source>:<line> throw <name>(<value>)".
template <typename E, typename V>
[[noreturn]] void ControllerRefuseAt(const char* source, int line, const char* name, const V& value) {
  FV_LOG(WARNING) << source << ":" << line << " throw " << name << "(" << ::Calverin::Logging::LogText(value) << ")";
  throw E(value);
}

}  // namespace Calverin
