/*
 * Runs one device's contacts as a chain of asio callbacks on one io_context. wait arms a timer for
 * the due time, and begin opens and connects a socket and writes the heartbeat. readLength and
 * readBody then read the length-prefixed reply, and answer writes the follow-up. finish records
 * any error, closes the socket and calls wait again. A second timer closes the socket when a
 * contact outlasts the window's timeout, so the pending operation fails into finish. Contacts due
 * within the measured window add to the shared LoadRecord.
 */
#include "LoadDevice.h"

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <exception>

namespace Calverin {
namespace Bench {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The daemon writes the length of its reply with at least four digits.
constexpr std::size_t kShortestLength = 4;
// Caps both the read buffer and the reply length accepted from the length field.
constexpr std::size_t kLongestReply = 16 << 20;

// Lets connect() choose the source port for the whole four-tuple, so that many connections
// from one bound address do not run out of ports.
using BindAddressNoPort = asio::detail::socket_option::boolean<IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT>;

}  // namespace

LoadDevice::LoadDevice(asio::io_context& loop, DeviceIdentity identity, const tcp::endpoint& daemon,
                       std::optional<asio::ip::address_v4> source, const LoadWindow& window, LoadRecord& record)
    : mSocket(loop),
      mTimer(loop),
      mDeadline(loop),
      mIdentity(std::move(identity)),
      mDaemon(daemon),
      mSource(source),
      mWindow(window),
      mRecord(record) {}

void LoadDevice::start(Clock::time_point first) { wait(first); }

void LoadDevice::wait(Clock::time_point due) {
  // Past the window's end no timer is armed, so this device leaves its loop without work.
  if (due >= mWindow.end) return;
  mDue = due;
  mTimer.expires_at(due);
  mTimer.async_wait([this](const boost::system::error_code& error) {
    // A cancelled or failed wait begins no contact.
    if (!error) begin();
  });
}

void LoadDevice::begin() {
  mBegan = Clock::now();
  ++mContact;
  mTimedOut = false;
  // By when it was due, so that a contact that begins late is still counted where it belongs.
  mMeasured = mDue >= mWindow.start;
  if (mMeasured) {
    ++mRecord.begun;
    // In steady-clock ticks.
    mRecord.lags.push_back((mBegan - mDue).count());
  }
  // Counted from the start of the contact, so it covers connecting, writing and reading.
  mDeadline.expires_at(mBegan + mWindow.timeout);
  mDeadline.async_wait([this, contact = mContact](const boost::system::error_code& error) {
    // The handler keeps its contact's number; once finish has moved mContact on, a late expiry
    // does nothing.
    if (error || contact != mContact) return;
    mTimedOut = true;
    boost::system::error_code ignored;
    // Closing makes the pending operation fail into finish, where mTimedOut records it as
    // "timeout".
    mSocket.close(ignored);
  });

  boost::system::error_code error;
  mSocket.open(mDaemon.protocol(), error);
  if (!error && mSource) {
    mSocket.set_option(BindAddressNoPort(true), error);
    // Port 0 lets the system choose the port when connecting.
    if (!error) mSocket.bind(tcp::endpoint(*mSource, 0), error);
  }
  // finish schedules the next contact, so a failed socket does not stop the device.
  if (error) return finish("socket", error);
  mSocket.async_connect(mDaemon, [this](const boost::system::error_code& error) {
    if (error) return finish("connect", error);
    // Kept in a member so the buffer outlives the asynchronous write.
    mOut = frameMessage(heartbeatText(mIdentity, mHeartbeatCount));
    asio::async_write(mSocket, asio::buffer(mOut), [this](const boost::system::error_code& error, std::size_t) {
      if (error) return finish("heartbeat", error);
      readLength();
    });
  });
}

void LoadDevice::readLength() {
  mIn.clear();
  // The read may bring bytes past '#' into mIn, so part or all of the body can already be there.
  asio::async_read_until(mSocket, asio::dynamic_buffer(mIn, kLongestReply), '#',
                         [this](const boost::system::error_code& error, std::size_t piece) {
                           if (error) return finish("reply", error);
                           readBody(piece);
                         });
}

void LoadDevice::readBody(std::size_t piece) {
  // piece counts up to and including '#': "0012#" gives piece 5 and 4 digits.
  const std::size_t digits = piece - 1;
  const bool numeric = std::all_of(mIn.begin(), mIn.begin() + static_cast<std::ptrdiff_t>(digits),
                                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
  // Nine digits at most keep stoul's value in range.
  if (digits < kShortestLength || digits > 9 || !numeric) return finish("reply length piece");
  const std::size_t length = std::stoul(mIn.substr(0, digits));
  if (length > kLongestReply) return finish("reply length");
  const std::size_t whole = piece + length;
  // Example: piece 5 and length 12 need 17 bytes; with 10 in mIn, exactly 7 more are read.
  if (mIn.size() >= whole) return answer(piece, length);
  asio::async_read(mSocket, asio::dynamic_buffer(mIn), asio::transfer_exactly(whole - mIn.size()),
                   [this, piece, length](const boost::system::error_code& error, std::size_t) {
                     if (error) return finish("reply", error);
                     answer(piece, length);
                   });
}

void LoadDevice::answer(std::size_t piece, std::size_t length) {
  const auto answered = Clock::now();
  // From the start of the contact, before the socket opened, to the whole reply.
  if (mMeasured) mRecord.latencies.push_back((answered - mBegan).count());
  // Counted before the reply is parsed, so an unreadable reply still advances the next heartbeat's
  // count.
  ++mHeartbeatCount;
  try {
    // Bytes past the stated length are not part of the body.
    mOut = frameMessage(followUpText(mIdentity, mIn.substr(piece, length)));
  } catch (const std::exception&) {
    return finish("reply JSON");
  }
  asio::async_write(mSocket, asio::buffer(mOut), [this](const boost::system::error_code& error, std::size_t) {
    // A write that succeeds ends the contact with no error.
    finish(error ? "follow-up" : nullptr, error);
  });
}

void LoadDevice::finish(const char* error, const boost::system::error_code& code) {
  // Errors of contacts due outside the measured window are not counted.
  if (error && mMeasured) {
    std::string text = mTimedOut ? std::string("timeout") : std::string(error);
    if (code && !mTimedOut) text += ": " + code.message();
    ++mRecord.errors[text];
  }
  ++mContact;  // the deadline of this contact, if still pending, does nothing now
  mDeadline.cancel();
  boost::system::error_code ignored;
  mSocket.close(ignored);
  // The next contact is due one interval after this one was due, so it does not drift with the
  // contact's duration. Due at 10.0 s with 1 s interval, finishing at 11.3 s, it starts at once.
  wait(std::max(mDue + std::chrono::nanoseconds(mIdentity.intervalNs), Clock::now()));
}

}  // namespace Bench
}  // namespace Calverin
