/*
 * Fills outgoing buffers with timestamp records (type 2) and payload records (type 1) taking
 * turns, in the little-endian type-length-value layout that HTTPStreamReader parses. The timestamp
 * writer and the payload writer each keep their own position, so write_to can be called with
 * buffers of any size and a record may straddle calls. The first call starts a timestamp.
 * Finishing a timestamp starts a payload, and finishing a payload starts a new timestamp taken
 * from that call's now. Each call fills all n bytes.
 */
#include <Calverin/Stack/HTTPStreamWriter.h>
#include <Calverin/Time/Nanoseconds.h>

#include <algorithm>
#include <cstring>

namespace Calverin {
namespace Stack {

namespace {

// Index 0 is the least significant byte: ByteOf(0x0102, 0) is 0x02 and ByteOf(0x0102, 1) is 0x01.
std::uint8_t ByteOf(std::uint64_t value, std::size_t index) { return static_cast<std::uint8_t>(value >> (8 * index)); }

}  // namespace

void HTTPStreamWriter::startTimestamp(TimePoint now) {
  mTimestampWriter.state = State::Type;
  mTimestampWriter.mLengthWritten = 0;
  mTimestampWriter.mTimestampWritten = 0;
  mTimestampWriter.mTimestamp = now;
}

void HTTPStreamWriter::startPayload() {
  mPayloadWriter.mBuffer.resize(PayloadLength);
  mPayloadWriter.state = State::Type;
  mPayloadWriter.mPayloadWritten = 0;
  mPayloadWriter.mLengthWritten = 0;
  mPayloadWriter.mLength = PayloadLength;
}

void HTTPStreamWriter::write_to(std::uint8_t* buffer, std::size_t n, TimePoint now) {
  if (!mStarted) {
    startTimestamp(now);
    mStarted = true;
  }
  std::size_t written = 0;
  while (written < n) {
    if (mTimestampWriter.is_active()) {
      TimestampWriter& w = mTimestampWriter;
      if (w.state == State::Type) {
        buffer[written++] = 2;
        w.state = State::Length;
      } else if (w.state == State::Length) {
        while (written < n && w.mLengthWritten < LengthFieldSize) buffer[written++] = ByteOf(w.mLength, w.mLengthWritten++);
        if (w.mLengthWritten == LengthFieldSize) w.state = State::Value;
      } else {
        // The value written is the time stored by startTimestamp, not the time at which these
        // bytes go out.
        const auto t = static_cast<std::uint64_t>(NanosSinceEpoch(w.mTimestamp));
        while (written < n && w.mTimestampWritten < 8) buffer[written++] = ByteOf(t, w.mTimestampWritten++);
        if (w.mTimestampWritten == 8) {
          w.state = State::Done;
          startPayload();
        }
      }
    } else {
      PayloadWriter& w = mPayloadWriter;
      if (w.state == State::Type) {
        buffer[written++] = 1;
        w.state = State::Length;
      } else if (w.state == State::Length) {
        while (written < n && w.mLengthWritten < LengthFieldSize) buffer[written++] = ByteOf(w.mLength, w.mLengthWritten++);
        if (w.mLengthWritten == LengthFieldSize) w.state = State::Value;
      } else {
        // Copies only what still fits in the buffer and what is left of the payload.
        const std::size_t k = std::min(n - written, std::size_t(w.mLength) - w.mPayloadWritten);
        std::memcpy(buffer + written, w.mBuffer.data() + w.mPayloadWritten, k);
        written += k;
        w.mPayloadWritten += k;
        if (w.mPayloadWritten == w.mLength) {
          w.state = State::Done;
          // The next timestamp takes the now of the call that finished the payload.
          startTimestamp(now);
        }
      }
    }
  }
}

}  // namespace Stack
}  // namespace Calverin
