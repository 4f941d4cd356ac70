#pragma once

#include <exception>

// The trigger comes with the packet engine's receive side; for now the
// exceptions the exception mapper catches.
namespace Calverin {

class Trigger {
 public:
  class InvalidLatencyDistributionRange : public virtual std::exception {};
  class InvalidSnapshotInterval : public virtual std::exception {};
};

}  // namespace Calverin
