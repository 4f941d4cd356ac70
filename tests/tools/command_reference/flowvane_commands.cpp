// Lists the port server's commands with their argument and reply kinds, as registered; the
// server is only made, never started, so no interface or configuration is needed.
#include "PrintSignatures.h"

#include <Calverin/FlowvaneServer.h>
#include <Calverin/commands/RegisterCommands.h>

#include <cstdlib>

int main() {
  using namespace Calverin;
  Testing::Quiet();
  // The server asks the series tool at construction; the listing needs no series.
  setenv("FLOWVANE_SERIES_TOOL", "true", 0);
  FlowvaneServer server;
  Communication::RegisterCommands(server);
  Testing::PrintSignatures(server, std::cout);
  return 0;
}
