#pragma once

#include <exception>

// The stream controller's results come with the controllers; for now the
// exception the exception mapper catches.
namespace Calverin {

class StreamResults {
 public:
  class InvalidSnapshotInterval : public virtual std::exception {
   public:
    const char* what() const noexcept override { return "Stream.InvalidSnapshotInterval"; }
  };
};

}  // namespace Calverin
