#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Calverin {
namespace RPC {
namespace MessageProtocol {

// The base of one client connection: its socket and the handler of its requests.
class AbstractMessageSession {
 public:
  // How the connection layer talks to the server layer.
  class MessageHandler {
   public:
    // What prepareRequest made of a body.
    class PreparedRequest {
     public:
      virtual ~PreparedRequest() = default;
    };

    // One request body has arrived; `reply` sends its reply body, once, from any thread.
    virtual void handleRequest(AbstractMessageSession& session, std::string_view body,
                               std::function<void(std::string)> reply) = 0;
    // The work on a body that needs nothing of the handler's state (decoding), done before
    // the request goes to the RPC thread, on another thread; nothing: none to do there.
    virtual std::unique_ptr<PreparedRequest> prepareRequest(std::string_view) const { return nullptr; }
    // handleRequest for a body that prepareRequest has seen (`prepared` may be null).
    virtual void handlePreparedRequest(AbstractMessageSession& session, std::string_view body,
                                       std::unique_ptr<PreparedRequest>, std::function<void(std::string)> reply) {
      handleRequest(session, body, std::move(reply));
    }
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
