/*
 * Sets up the device server's listening socket and keeps one accept pending. Each accept gets a
 * fresh MessageSession that shares the server's limits, open-connection count and receive budget.
 * The session is started, or closed at once when the count has reached maxConnections, and then
 * the next accept is posted. A failed setup step closes the acceptor and throws; destruction stops
 * the loop and closes the acceptor.
 */
#include "json_server/MessageServer.h"

#include "json_server/MessageSession.h"

#include <Calverin/Logging/LogHelper.h>

#include <boost/asio/socket_base.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/system/system_error.hpp>

namespace Calverin {
namespace Json {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Closes the acceptor before throwing, with step naming the failed call in the exception's
// message.
void check(boost::system::error_code error, tcp::acceptor& acceptor, const char* step) {
  if (!error) return;
  boost::system::error_code ignored;
  acceptor.close(ignored);
  throw boost::system::system_error(error, step);
}

}  // namespace

MessageServer::MessageServer(asio::io_context& loop, unsigned short port, const ServerLimits& limits)
    : mLoop(loop),
      mAcceptor(loop),
      mLimits(limits),
      mCount(std::make_shared<ConnectionCount>()),
      mReceiveBudget(std::make_shared<RPC::MessageProtocol::ReceiveBudget>(limits.receiveBudget)) {
  boost::system::error_code error;
  mAcceptor.open(tcp::v6(), error);
  check(error, mAcceptor, "open");
  // Without dual-stack mode IPv4 devices could not connect; a host without it still serves IPv6.
  boost::system::error_code ignored;
  mAcceptor.set_option(asio::ip::v6_only(false), ignored);
  mAcceptor.set_option(asio::socket_base::reuse_address(true), error);
  check(error, mAcceptor, "set_option");
  mAcceptor.bind(tcp::endpoint(tcp::v6(), port), error);
  check(error, mAcceptor, "bind");
  mAcceptor.listen(128, error);
  check(error, mAcceptor, "listen");
  mAcceptor.set_option(asio::socket_base::keep_alive(true), error);
  if (error) {
    FV_LOG(WARNING) << "No TCP keep alive. Continue but dead peers are not disconnected";
  }
  start_accept();
}

MessageServer::~MessageServer() {
  if (!mLoop.stopped()) mLoop.stop();
  boost::system::error_code ignored;
  mAcceptor.close(ignored);
}

void MessageServer::start_accept() {
  // The handler's copy of session keeps it alive until the accept completes; a refused session is
  // freed once the handler returns.
  auto session = std::make_shared<MessageSession>(mLoop, mLimits, mCount, mReceiveBudget);
  mAcceptor.async_accept(session->socket(), [this, session](const boost::system::error_code& error) {
    if (error) {
      // Also the path of a closed acceptor; the loop is stopped by then.
      if (error != asio::error::operation_aborted) {
        FV_LOG(CRITICAL) << "MessageServer::start_accept ERROR: " << error.message();
      }
      return;
    }
    // The count rises only in MessageSession::start and falls only in the destructor of a started
    // session, so refused sessions never count.
    if (mCount->open >= mLimits.maxConnections) {
      // Refused quietly but for one line a second: a flood must not flood the log too.
      const auto now = std::chrono::steady_clock::now();
      if (now - mLastRefusalLog >= std::chrono::seconds(1)) {
        mLastRefusalLog = now;
        FV_LOG(WARNING) << "MessageServer: " << mCount->open << " device connections open; refusing more";
      }
      boost::system::error_code ignored;
      session->socket().close(ignored);
    } else {
      session->start();
    }
    // Posted after a refusal too; after an accept error none is posted and the server accepts no
    // more connections.
    start_accept();
  });
}

}  // namespace Json
}  // namespace Calverin
