#pragma once

#include <exception>

// The interface counters come with the packet engine; for now the exception
// the exception mapper catches.
namespace Calverin {

class InterfaceCounters {
 public:
  class InvalidSnapshotInterval : public virtual std::exception {};
};

}  // namespace Calverin
