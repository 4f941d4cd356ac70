#pragma once

#include <exception>

namespace Calverin {

// Errors of the time and sequence tag placement of test frames.
struct PacketTags {
  // The time tag and the sequence tag would overlap.
  class ConflictingTags : public virtual std::exception {
   public:
    const char* what() const noexcept override { return "ConflictingTags"; }
  };

  // A tag offset outside the accepted range.
  class InvalidTagPosition : public virtual std::exception {
   public:
    const char* what() const noexcept override { return "InvalidTagPosition"; }
  };
};

}  // namespace Calverin
