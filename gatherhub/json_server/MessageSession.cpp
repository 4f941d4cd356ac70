/*
 * Turns one device connection's byte stream into messages. Each read of up to 4096 bytes goes
 * through take, which grows mBuffer within the receive budget's share. drain then cuts
 * "<length>#<body>" messages out of the buffer and hands each to process_message. The first
 * message is answered, and reading pauses until end_write resumes drain; later messages get no
 * reply. Reads and writes hold a shared_ptr to the session, the idle timer only a weak one, and
 * close sets mClosed so that pending handlers stop.
 */
#include "json_server/MessageSession.h"

#include <Calverin/GHDaemon.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Logging/LogText.h>

#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <string>

namespace Calverin {
namespace Json {

namespace asio = boost::asio;

namespace {

// The first room of a buffer, and what it keeps between messages.
constexpr std::size_t kFirstBufferCapacity = 128;
constexpr std::size_t kKeptBufferCapacity = 64 * 1024;

}  // namespace

MessageSession::MessageSession(asio::io_context& loop, const ServerLimits& limits,
                               std::shared_ptr<ConnectionCount> count,
                               std::shared_ptr<RPC::MessageProtocol::ReceiveBudget> budget)
    : mSocket(loop), mIdleTimer(loop), mLimits(limits), mCount(std::move(count)), mBufferShare(std::move(budget)) {
  mBufferShare.grow(mBuffer, kFirstBufferCapacity);
}

MessageSession::~MessageSession() {
  // Only a started session was counted, so one the server refused leaves the count unchanged.
  if (mCounted) --mCount->open;
}

void MessageSession::start() {
  mCounted = true;
  ++mCount->open;
  mLastActivity = std::chrono::steady_clock::now();
  watch_idle();
  read_header();
}

std::int64_t MessageSession::parseLength(const std::string& piece, std::size_t limit) {
  std::size_t i = 0;
  while (i < piece.size() && std::isspace(static_cast<unsigned char>(piece[i]))) ++i;
  bool negative = false;
  // For " +0012ab" and limit 100, the blank is skipped, "+" is read, the digits give 12 and
  // reading stops at "a"; "-0" gives 0, "-5" gives -1 and "" gives 0.
  if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) negative = piece[i++] == '-';
  std::uint64_t value = 0;
  for (; i < piece.size() && std::isdigit(static_cast<unsigned char>(piece[i])); ++i) {
    value = value * 10 + static_cast<std::uint64_t>(piece[i] - '0');
    // Checking after each digit keeps value at most limit before the next multiplication, so a
    // long run of digits returns -1 instead of wrapping around.
    if (value > limit) return -1;
  }
  if (negative && value != 0) return -1;
  return static_cast<std::int64_t>(value);
}

std::string MessageSession::frame(const std::string& text) {
  // The length with at least four digits, zero-padded; one allocation for the whole frame.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, text.size()).ptr;
  const auto count = static_cast<std::size_t>(end - digits);
  // A 37-byte text gives digits "37" and padding 2, so the frame starts "0037#"; a 12345-byte text
  // starts "12345#" with no padding.
  const std::size_t padding = count < 4 ? 4 - count : 0;
  std::string framed;
  framed.reserve(padding + count + 1 + text.size());
  framed.append(padding, '0').append(digits, count).append(1, '#').append(text);
  return framed;
}

void MessageSession::read_header() { drain(); }

void MessageSession::read_more() {
  auto self = shared_from_this();
  mSocket.async_read_some(asio::buffer(mChunk), [self](const boost::system::error_code& error, std::size_t bytes) {
    self->handle_read(error, bytes);
  });
}

void MessageSession::handle_read(const boost::system::error_code& error, std::size_t bytes) {
  mLastActivity = std::chrono::steady_clock::now();
  if (error) {
    // The end of the stream, or a close of our own, ends the connection quietly; a
    // message cut short is dropped unprocessed.
    if (error == asio::error::eof || mClosed) return;
    if (!mHaveLength) {
      FV_LOG(CRITICAL) << "MessageSession: exiting read loop. Reason: " << error.message();
    } else {
      FV_LOG(CRITICAL) << "MessageSession: Handle_read_body: " << error.category().name() << " - "
                       << error.message();
    }
    close();
    return;
  }
  // take closes the connection itself when it fails, so nothing more is read.
  if (take(mChunk.data(), bytes)) drain();
}

bool MessageSession::take(const char* bytes, std::size_t count) {
  // Doubling, but never beyond what the largest message with its length piece and one
  // read behind it can need.
  const std::size_t needed = mBuffer.size() + count;
  // Room for the largest message, its length piece, the '#' and one more chunk; with capacity
  // 8192, 8000 bytes held and 4096 read, needed is 12096 and the new capacity is min(16384,
  // largest) if that is larger.
  const std::size_t largest = mLimits.maxMessageLength + kMaxLengthPiece + 1 + mChunk.size();
  const std::size_t capacity =
      needed > mBuffer.capacity() ? std::max(needed, std::min(2 * mBuffer.capacity(), largest)) : needed;
  if (!mBufferShare.grow(mBuffer, capacity)) {
    // Only a share with a budget refuses to grow.
    std::string reason;
    // noteRefusal fills in the reason and decides whether this refusal is logged; the connection
    // is closed either way.
    if (mBufferShare.budget()->noteRefusal(reason)) {
      FV_LOG(WARNING) << "MessageSession: closing a device connection: " << reason;
    }
    close();
    return false;
  }
  mBuffer.append(bytes, count);
  return true;
}

void MessageSession::drain() {
  for (;;) {
    if (mClosed) return;
    if (!mHaveLength) {
      const auto hash = mBuffer.find('#');
      // The '#' must lie within the first 33 bytes: up to 32 bytes without one may still be an
      // unfinished length piece, while more cannot be.
      if (hash == std::string::npos || hash > kMaxLengthPiece) {
        if (hash == std::string::npos && mBuffer.size() <= kMaxLengthPiece) {
          read_more();
          return;
        }
        FV_LOG(WARNING) << "MessageSession: no length piece in " << Logging::LogText(mBuffer, 64)
                        << "; closing the connection";
        close();
        return;
      }
      const std::string piece = mBuffer.substr(0, hash);
      mLength = parseLength(piece, mLimits.maxMessageLength);
      if (mLength < 0) {
        FV_LOG(WARNING) << "MessageSession: refusing the announced length " << Logging::LogText(piece)
                        << " (at most " << mLimits.maxMessageLength << "); closing the connection";
        close();
        return;
      }
      mBuffer.erase(0, hash + 1);
      mHaveLength = true;
    }
    if (mBuffer.size() < static_cast<std::size_t>(mLength)) {
      read_more();
      return;
    }
    std::string body = mBuffer.substr(0, static_cast<std::size_t>(mLength));
    mBuffer.erase(0, static_cast<std::size_t>(mLength));
    mBufferShare.trim(mBuffer, kKeptBufferCapacity);
    mHaveLength = false;
    mLength = 0;
    // Cuts the body at its first NUL byte, so the 5-byte body "ab\0cd" reaches the handler as
    // "ab".
    body.resize(std::strlen(body.c_str()));
    if (!process_message(body)) return;
  }
}

bool MessageSession::process_message(const std::string& text) {
  try {
    // Only follow-ups, which arrive after the reply's write, report the reply's round trip.
    if (!mReplyPending) mHandler.onMessageArrival(systemClockNow(), mLastReplyTime);
    mHandler.handleMessage(text);
    // The first message is answered, and returning false stops drain until end_write resumes it.
    if (mReplyPending) {
      write(mHandler.getReply());
      // Taken once the write has been started, not when it completes.
      mLastReplyTime = systemClockNow();
      return false;
    }
  } catch (const std::exception& e) {
    FV_LOG(ERROR) << "MessageSession: failed to handle a device message, closing the connection: " << e.what();
    close();
    return false;
  } catch (...) {
    FV_LOG(ERROR) << "MessageSession: failed to handle a device message, closing the connection";
    close();
    return false;
  }
  return true;
}

void MessageSession::write(const std::string& text) {
  // The handler holds the shared framed string, so the buffer stays valid for the whole write.
  auto framed = std::make_shared<const std::string>(frame(text));
  auto self = shared_from_this();
  asio::async_write(mSocket, asio::buffer(*framed),
                    [self, framed](const boost::system::error_code& error, std::size_t) { self->end_write(error); });
}

void MessageSession::end_write(const boost::system::error_code& error) {
  mReplyPending = false;
  mLastActivity = std::chrono::steady_clock::now();
  if (error) {
    if (!mClosed) {
      FV_LOG(CRITICAL) << "MessageSession: end_write error " << error.message();
    }
    close();
    return;
  }
  // Reading was paused during the write; drain handles the bytes already buffered and then reads
  // on.
  drain();
}

void MessageSession::close() {
  mClosed = true;
  // Swapping with an empty string frees the buffer's storage before the share is trimmed to 0.
  std::string().swap(mBuffer);
  mBufferShare.trim(mBuffer, 0);
  boost::system::error_code ignored;
  mIdleTimer.cancel();
  mSocket.close(ignored);
}

void MessageSession::watch_idle() {
  // The timer holds no share: a connection that ends by itself is not kept for it.
  std::weak_ptr<MessageSession> weak = shared_from_this();
  // With a 60 s timeout and a read 10 s after the last activity, the timer fires at 60 s, finds 50
  // s of silence and rearms for 70 s.
  mIdleTimer.expires_at(mLastActivity + mLimits.idleTimeout);
  mIdleTimer.async_wait([weak](const boost::system::error_code& error) {
    const auto self = weak.lock();
    if (error || !self || self->mClosed) return;
    if (std::chrono::steady_clock::now() - self->mLastActivity >= self->mLimits.idleTimeout) {
      FV_LOG(WARNING) << "MessageSession: closing a device connection idle for "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(self->mLimits.idleTimeout).count()
                      << " ms";
      self->close();
      return;
    }
    self->watch_idle();
  });
}

}  // namespace Json
}  // namespace Calverin
