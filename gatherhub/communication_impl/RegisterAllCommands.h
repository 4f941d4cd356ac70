#pragma once

namespace Calverin {

class GHDaemon;

// Registers every daemon command family on the daemon's RPC server, once, before it listens.
void registerAllCommands(GHDaemon& daemon);

}  // namespace Calverin
