#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace Calverin {
namespace RPC {
namespace MessageProtocol {

// The base of one client connection: its socket and the handler of its requests.
class AbstractMessageSession {
 public:
  // How the connection layer talks to the server layer.
  class MessageHandler {
   public:
    // One request body has arrived; `reply` sends its reply body, once, from any thread.
    virtual void handleRequest(AbstractMessageSession& session, const std::string& body,
                               std::function<void(std::string)> reply) = 0;
    // The connection has ended (may be told twice for one connection).
    virtual void notifySessionClosed(AbstractMessageSession& session) = 0;
    virtual void notifySessionCreated(AbstractMessageSession& session) = 0;
    virtual ~MessageHandler() = default;
  };

  AbstractMessageSession(boost::asio::io_context& io, MessageHandler& handler);
  virtual ~AbstractMessageSession();

  AbstractMessageSession(const AbstractMessageSession&) = delete;
  AbstractMessageSession& operator=(const AbstractMessageSession&) = delete;

  boost::asio::ip::tcp::socket& socket() { return mSocket; }
  std::uint64_t getSessionId() const { return mId; }

 protected:
  // The next session id of the process (RPC thread only).
  static std::uint64_t getId();

  boost::asio::io_context& mIo;
  boost::asio::ip::tcp::socket mSocket;
  MessageHandler& mHandler;
  std::uint64_t mId;
};

}  // namespace MessageProtocol
}  // namespace RPC
}  // namespace Calverin
