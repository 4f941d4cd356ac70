#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "json_server/ServerLimits.h"

#include <Calverin/RPC/MessageProtocol/ReceiveBudget.h>

#include <chrono>

#include <memory>

namespace Calverin {
namespace Json {

struct ConnectionCount;

// The listening socket of the device server: IPv6 any address with IPv4-mapped peers,
// address reuse, backlog 128 and TCP keep-alive (inherited by accepted connections).
// Each accepted connection becomes a MessageSession; beyond the limit of open
// connections a new one is closed at once.
class MessageServer {
 public:
  // Throws boost::system::system_error naming "open", "set_option", "bind" or "listen".
  MessageServer(boost::asio::io_context& loop, unsigned short port, const ServerLimits& limits = ServerLimits());
  virtual ~MessageServer();

  MessageServer(const MessageServer&) = delete;
  MessageServer& operator=(const MessageServer&) = delete;

 private:
  void start_accept();

  boost::asio::io_context& mLoop;
  boost::asio::ip::tcp::acceptor mAcceptor;
  const ServerLimits mLimits;
  std::shared_ptr<ConnectionCount> mCount;
  std::shared_ptr<RPC::MessageProtocol::ReceiveBudget> mReceiveBudget;
  std::chrono::steady_clock::time_point mLastRefusalLog;
};

}  // namespace Json
}  // namespace Calverin
