/*
 * Wraps a socket's reads and writes with byte counts, last-access times and listener
 * notifications, and caps read sizes with a credit-based rate limit. The data itself comes from
 * do_read, do_write and do_size; sizeWithRateLimit refills credit from the time elapsed, and
 * socket_read spends it.
 */
#include <Calverin/Stack/TCPSocketImpl.h>
#include <Calverin/Stack/TCPSocketListener.h>
#include <Calverin/Time/Nanoseconds.h>

#include <algorithm>

namespace Calverin {
namespace Stack {

namespace {
constexpr double MaximumCredit = 32000.0;
}  // namespace

void TCPSocketImpl::setListener(Internal in, TCPSocketListener* listener) {
  // A first listener is told of the bytes already moved, with a null buffer, so its totals match
  // the socket's; replacing one listener with another skips this.
  if (!mListener && listener) {
    const TimePoint now = std::chrono::system_clock::now();
    if (mBytesRead > 0) listener->onSocketRead(in, *this, nullptr, static_cast<std::size_t>(mBytesRead), now);
    if (mBytesWritten > 0) listener->onSocketWrite(in, *this, nullptr, static_cast<std::size_t>(mBytesWritten), now);
  }
  mListener = listener;
}

std::size_t TCPSocketImpl::socket_read(Internal in, std::uint8_t* buffer, std::size_t length, TimePoint now,
                                       std::uint32_t& payloadSum, bool flag) {
  if (mEndOfData) return 0;
  const std::size_t n = do_read(in, buffer, length, now, payloadSum, flag);
  mLastReadTime = now;
  // The read time is updated even when nothing was read.
  if (n == 0) return 0;
  mBytesRead += static_cast<std::int64_t>(n);
  mCredit -= double(n);
  if (mListener) mListener->onSocketRead(in, *this, buffer, n, now);
  return n;
}

void TCPSocketImpl::socket_write(Internal in, const std::uint8_t* data, std::size_t length, TimePoint now) {
  do_write(in, data, length, now);
  mLastWriteTime = now;
  mBytesWritten += static_cast<std::int64_t>(length);
  if (mListener) mListener->onSocketWrite(in, *this, data, length, now);
}

std::uint64_t TCPSocketImpl::sizeWithRateLimit(Internal in, unsigned int wanted) const {
  const double need = double(wanted);
  // On the first call the refill clock starts and the credit is set to exactly the size asked for.
  if (mLastRefillTime == 0) {
    mLastRefillTime = NanosSinceEpoch(clockNow());
    mCredit = need;
  } else if (need > mCredit) {
    const std::int64_t t = NanosSinceEpoch(clockNow());
    // Credit grows by mRate bytes per second elapsed, e.g. rate 1000, 0.5 s and credit 200 give
    // 700; if that is still short, the refill time is left as it was, so the elapsed time keeps
    // counting.
    const double c = double(t - mLastRefillTime) * mRate / 1e9 + mCredit;
    if (need > c) {
      mRateLimited = true;
      return 0;
    }
    mLastRefillTime = t;
    mCredit = std::min(c, MaximumCredit);
  }
  mRateLimited = false;
  // The size is the smaller of what the source holds and the credit; a credit at or below zero
  // gives 0.
  const double size = std::min(double(do_size(in)), mCredit);
  return size <= 0 ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace Stack
}  // namespace Calverin
