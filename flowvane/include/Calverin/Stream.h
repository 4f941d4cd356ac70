/*
 * Declares the exceptions a stream raises when a command is refused; each what() answers a fixed
 * "Stream.<name>" text, and the size and interval variants also carry the refused value for the
 * caller.
 */
#pragma once

#include <cstdint>
#include <exception>

namespace Calverin {

class Stream {
 public:
  // Virtual inheritance from std::exception keeps a single std::exception base even in a type
  // derived from several of these, so catching std::exception stays unambiguous.
  class ConfigAttemptedDuringRun : public virtual std::exception {
   public:
    const char* what() const noexcept override { return "Stream.ConfigAttemptedDuringRun"; }
  };

  class PacketRequired : public virtual std::exception {
   public:
    const char* what() const noexcept override { return "Stream.PacketRequired"; }
  };

  // Carries the size of the offending frame.
  class FrameTooSmall : public virtual std::exception {
   public:
    explicit FrameTooSmall(uint64_t size) : mSize(size) {}
    const char* what() const noexcept override { return "Stream.FrameTooSmall"; }
    uint64_t getSize() const { return mSize; }

   private:
    uint64_t mSize;
  };

  class FrameTooBig : public virtual std::exception {
   public:
    // Same shape as FrameTooSmall; callers tell the two apart by type or what(), not by getSize().
    explicit FrameTooBig(uint64_t size) : mSize(size) {}
    const char* what() const noexcept override { return "Stream.FrameTooBig"; }
    uint64_t getSize() const { return mSize; }

   private:
    uint64_t mSize;
  };

  // Carries the refused interval in nanoseconds.
  class InvalidFrameInterval : public virtual std::exception {
   public:
    // Signed, so a negative interval is reported as given.
    explicit InvalidFrameInterval(int64_t interval) : mInterval(interval) {}
    const char* what() const noexcept override { return "Stream.InvalidFrameInterval"; }
    int64_t getInterval() const { return mInterval; }

   private:
    int64_t mInterval;
  };
};

}  // namespace Calverin
