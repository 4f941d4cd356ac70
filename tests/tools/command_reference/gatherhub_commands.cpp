// Lists the daemon's commands with their argument and reply kinds, as registered; the daemon
// is only made, never started.
#include "PrintSignatures.h"

#include <Calverin/GHDaemon.h>

#include "communication_impl/RegisterAllCommands.h"

int main() {
  using namespace Calverin;
  Testing::Quiet();
  GHDaemon::CreateInstance();
  registerAllCommands(GHDaemon::Instance());
  Testing::PrintSignatures(GHDaemon::Instance(), std::cout);
  GHDaemon::DestroyInstance();
  return 0;
}
