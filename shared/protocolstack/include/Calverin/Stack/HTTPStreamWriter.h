#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Calverin {
namespace Stack {

// Writes the TLV body of the test traffic in pieces of any size: a timestamp (type 2,
// length 8, the send time), then payload (type 1, length 5000, zeros) and timestamp by turns.
class HTTPStreamWriter {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  enum class State : std::int32_t { Idle = 0, Type = 1, Length = 2, Value = 3, Done = 4 };
  static constexpr std::size_t LengthFieldSize = 4;
  static constexpr std::uint32_t PayloadLength = 5000;

  struct TimestampWriter {
    State state = State::Idle;
    std::size_t mLengthWritten = 0;
    std::uint32_t mLength = 8;
    std::size_t mTimestampWritten = 0;
    TimePoint mTimestamp{};
    bool is_active() const { return state == State::Type || state == State::Length || state == State::Value; }
  };

  struct PayloadWriter {
    State state = State::Idle;
    std::size_t mPayloadWritten = 0;
    std::size_t mLengthWritten = 0;
    std::uint32_t mLength = 0;
    std::vector<std::uint8_t> mBuffer;
    bool is_active() const { return state == State::Type || state == State::Length || state == State::Value; }
  };

  // Writes exactly n bytes of the stream.
  void write_to(std::uint8_t* buffer, std::size_t n, TimePoint now);

  TimestampWriter mTimestampWriter;
  PayloadWriter mPayloadWriter;
  bool mStarted = false;

 private:
  void startTimestamp(TimePoint now);
  void startPayload();
};

}  // namespace Stack
}  // namespace Calverin
