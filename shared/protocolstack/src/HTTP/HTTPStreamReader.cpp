/*
 * Parses a byte stream of type-length-value records and reports each type-2 record's 8-byte
 * timestamp to the listener, together with the caller's arrival time. Parser state lives in
 * members, so a record may be split across any number of read_from calls. Each record is a type
 * byte, a 4-byte little-endian length, then the value. A zero type byte is skipped on its own, and
 * the values of types other than 2 are skipped unread. A type-2 record whose length is not 8 sets
 * the error flag, and all later input is then ignored.
 */
#include <Calverin/Stack/HTTPStreamReader.h>

#include <algorithm>

namespace Calverin {
namespace Stack {

void HTTPStreamReader::read_from(const std::uint8_t* data, std::size_t size, TimePoint now) {
  std::size_t i = 0;
  while (i < size && !mError) {
    switch (mState) {
      case State::Type:
        mType = data[i++];
        if (mType != 0) {
          mState = State::Length;
          mLength = 0;
          mLengthRead = 0;
        }
        break;
      case State::Length:
        // Bytes arrive least significant first, so 08 00 00 00 gives a length of 8.
        mLength |= std::uint32_t(data[i++]) << (8 * mLengthRead++);
        if (mLengthRead == 4) {
          if (mType == 2) {
            if (mLength != 8) {
              mError = true;
              break;
            }
            mTimestampRead = 0;
          } else {
            mSkipped = 0;
          }
          // A zero-length record of another type has no value, so parsing goes straight back to
          // the next type byte.
          mState = (mType != 2 && mLength == 0) ? State::Type : State::Value;
        }
        break;
      case State::Value:
        if (mType == 2) {
          mTimestamp[mTimestampRead++] = data[i++];
          if (mTimestampRead == 8) {
            std::uint64_t t = 0;
            for (std::size_t b = 0; b < 8; ++b) t |= std::uint64_t(mTimestamp[b]) << (8 * b);
            const TimePoint sent{std::chrono::duration_cast<TimePoint::duration>(
                std::chrono::nanoseconds(static_cast<std::int64_t>(t)))};
            mState = State::Type;
            mListener.onTimestampReceived(Internal(), sent, now);
          }
        } else {
          // Skips as many bytes as both this buffer and the rest of the record allow, so a long
          // value can span calls.
          const std::uint64_t k = std::min<std::uint64_t>(size - i, mLength - mSkipped);
          i += static_cast<std::size_t>(k);
          mSkipped += k;
          if (mSkipped == mLength) mState = State::Type;
        }
        break;
    }
  }
}

}  // namespace Stack
}  // namespace Calverin
