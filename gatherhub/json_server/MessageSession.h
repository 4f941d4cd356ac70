#pragma once

#include "json_server/MessageHandler.h"
#include "json_server/ServerLimits.h"

#include <Calverin/RPC/MessageProtocol/ReceiveBudget.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Calverin {
namespace Json {

// The open device connections of one server; shared by the server and its sessions.
struct ConnectionCount {
  std::size_t open = 0;
};

// One device connection: cuts the byte stream into "<length>#<JSON>" messages, hands
// each to its MessageHandler, answers the first one ("<length, 4 digits or more>#<JSON>")
// and reads follow-ups, which get no answer. Lives as long as one of its operations is
// pending. Bytes after a message are kept for the next one; a bad length piece, an
// oversized or negative length, a failed message or a long silence close the connection,
// and so does a message that would take the server's receive budget past its limit.
class MessageSession : public std::enable_shared_from_this<MessageSession> {
 public:
  // The longest length piece taken: decimal digits with a little room for blanks.
  static constexpr std::size_t kMaxLengthPiece = 32;

  MessageSession(boost::asio::io_context& loop, const ServerLimits& limits, std::shared_ptr<ConnectionCount> count,
                 std::shared_ptr<RPC::MessageProtocol::ReceiveBudget> budget = nullptr);
  virtual ~MessageSession();

  MessageSession(const MessageSession&) = delete;
  MessageSession& operator=(const MessageSession&) = delete;

  boost::asio::ip::tcp::socket& socket() { return mSocket; }
  // After the accept: starts the idle watch and reads the first message.
  void start();

  // The announced length of a length piece: leading white space, an optional sign, then
  // digits up to the first other byte; no digits announce 0. -1 for a negative length or
  // one above `limit`.
  static std::int64_t parseLength(const std::string& piece, std::size_t limit);
  // "<length zero-padded to 4 digits>#<text>"
  static std::string frame(const std::string& text);

 private:
  void read_header();
  void read_more();
  void handle_read(const boost::system::error_code& error, std::size_t bytes);
  // Takes every complete message out of the buffer; reads more when one is incomplete.
  void drain();
  // False when the connection waits for the reply's write or has been closed.
  bool process_message(const std::string& text);
  void write(const std::string& text);
  void end_write(const boost::system::error_code& error);
  void close();
  // Takes `bytes` more into the buffer; false when the connection had to be closed.
  bool take(const char* bytes, std::size_t count);
  void watch_idle();

  boost::asio::ip::tcp::socket mSocket;
  boost::asio::steady_timer mIdleTimer;
  MessageHandler mHandler;
  const ServerLimits mLimits;
  std::shared_ptr<ConnectionCount> mCount;
  bool mCounted = false;

  std::string mBuffer;
  RPC::MessageProtocol::ReceiveBudget::Share mBufferShare;
  std::array<char, 4096> mChunk;
  bool mHaveLength = false;
  std::int64_t mLength = 0;
  bool mReplyPending = true;
  std::int64_t mLastReplyTime = 0;
  bool mClosed = false;
  std::chrono::steady_clock::time_point mLastActivity;
};

}  // namespace Json
}  // namespace Calverin
