#pragma once

#include <Calverin/Stack/Internal.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace Calverin {
namespace Stack {

class HTTPStreamReaderListener {
 public:
  virtual void onTimestampReceived(Internal, std::chrono::system_clock::time_point sent,
                                   std::chrono::system_clock::time_point received) = 0;

 protected:
  ~HTTPStreamReaderListener() = default;
};

// Reads the TLV body of the test traffic in pieces of any size and reports each complete
// timestamp. A timestamp element of another length than 8 ends the reading for good.
class HTTPStreamReader {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  enum class State : std::int32_t { Type = 0, Length = 1, Value = 2 };

  explicit HTTPStreamReader(HTTPStreamReaderListener& listener) : mListener(listener) {}

  void read_from(const std::uint8_t* data, std::size_t size, TimePoint now);
  bool hasError() const { return mError; }

 private:
  HTTPStreamReaderListener& mListener;
  State mState = State::Type;
  std::uint8_t mType = 0;
  std::uint32_t mLength = 0;
  std::size_t mLengthRead = 0;
  std::array<std::uint8_t, 8> mTimestamp{};
  std::size_t mTimestampRead = 0;
  std::uint64_t mSkipped = 0;
  bool mError = false;
};

}  // namespace Stack
}  // namespace Calverin
