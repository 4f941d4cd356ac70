#pragma once

#include "DeviceMessages.h"
#include "LoadRecord.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace Calverin {
namespace Bench {

using Clock = std::chrono::steady_clock;

// When contacts are measured and when devices stop, shared by all devices of a run.
struct LoadWindow {
  Clock::time_point start;
  Clock::time_point end;  // no contact begins from here on
  std::chrono::nanoseconds timeout;
};

// One simulated device on an event loop. Each contact opens a connection, sends a heartbeat,
// reads the one reply, answers it with a follow-up and closes, as a test device does; the
// next contact is due one heartbeat interval after this one was.
class LoadDevice {
 public:
  LoadDevice(boost::asio::io_context& loop, DeviceIdentity identity, const boost::asio::ip::tcp::endpoint& daemon,
             std::optional<boost::asio::ip::address_v4> source, const LoadWindow& window, LoadRecord& record);

  void start(Clock::time_point first);

 private:
  void wait(Clock::time_point due);
  void begin();
  void readLength();
  void readBody(std::size_t lengthPiece);
  void answer(std::size_t lengthPiece, std::size_t length);
  // Ends the contact; error names what failed, nullptr when nothing did.
  void finish(const char* error, const boost::system::error_code& code = {});

  boost::asio::ip::tcp::socket mSocket;
  boost::asio::steady_timer mTimer;
  boost::asio::steady_timer mDeadline;
  DeviceIdentity mIdentity;
  boost::asio::ip::tcp::endpoint mDaemon;
  std::optional<boost::asio::ip::address_v4> mSource;
  const LoadWindow& mWindow;
  LoadRecord& mRecord;
  std::int64_t mHeartbeatCount = 0;
  std::uint64_t mContact = 0;  // numbers the contacts, so that a late deadline cannot end the next one
  bool mTimedOut = false;
  bool mMeasured = false;  // the contact was due in the measured window
  Clock::time_point mDue;
  Clock::time_point mBegan;
  std::string mOut;
  std::string mIn;
};

}  // namespace Bench
}  // namespace Calverin
