#pragma once

namespace Calverin {
namespace Stack {

// How a protocol stack is created.
struct ProtocolStackConfig {
  // The worker pool of the stack's scheduler: the NUMA node of the port's interface.
  int workerPool = 0;
};

}  // namespace Stack
}  // namespace Calverin
