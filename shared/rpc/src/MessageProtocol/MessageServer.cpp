#include <Calverin/RPC/MessageProtocol/MessageServer.h>

#include <Calverin/Logging/LogHelper.h>

#include <boost/asio/error.hpp>

#include <chrono>

namespace Calverin {
namespace RPC {
namespace MessageProtocol {

namespace {

// Errors that pass once descriptors or buffers are freed again.
bool IsResourceShortage(const boost::system::error_code& error) {
  return error == boost::asio::error::no_descriptors || error == boost::asio::error::no_buffer_space ||
         error == boost::asio::error::no_memory || error.value() == ENFILE;
}

}  // namespace

MessageServer::MessageServer(boost::asio::io_context& io, AbstractMessageSession::MessageHandler& handler,
                             std::size_t receiveBudget, BatchThreads* batchThreads)
    : mIo(io),
      mAcceptor(io),
      mOpenSet(std::make_shared<MessageSession::OpenSet>()),
      mReceiveBudget(std::make_shared<ReceiveBudget>(receiveBudget)),
      mHandler(handler),
      mBatchThreads(batchThreads),
      mRetryTimer(io) {}

MessageServer::~MessageServer() {
  boost::system::error_code ignored;
  mRetryTimer.cancel(ignored);
  mAcceptor.close(ignored);
  // Pending operations of these connections must end with an error if the loop runs again.
  for (const auto& session : *mOpenSet) session->socket().close(ignored);
}

void MessageServer::start_accept() {
  FV_LOG(TRACE) << "MessageServer::start_accept";
  auto session = std::make_shared<MessageSession>(mIo, mHandler, mOpenSet, mReceiveBudget,
                                                  mBatchThreads ? &mBatchThreads->next() : nullptr,
                                                  mBatchThreads ? &mBatchThreads->inflateLoop() : nullptr);
  mAcceptor.async_accept(session->socket(), [this, session](const boost::system::error_code& error) {
    // Aborted: the acceptor was closed, and this object may be gone already.
    if (error == boost::asio::error::operation_aborted) return;
    on_accept(session, error);
  });
}

void MessageServer::on_accept(const std::shared_ptr<MessageSession>& session,
                              const boost::system::error_code& error) {
  if (error) {
    FV_LOG(CRITICAL) << "MessageServer::start_accept ERROR: " << error.message();
    if (!mAcceptor.is_open()) return;
    // One failed accept must not end the service: try again, after a pause when
    // the process is short of descriptors (the pending client stays queued).
    if (IsResourceShortage(error)) {
      mRetryTimer.expires_after(std::chrono::milliseconds(100));
      mRetryTimer.async_wait([this](const boost::system::error_code& e) {
        if (!e) start_accept();
      });
    } else {
      start_accept();
    }
    return;
  }
  mHandler.notifySessionCreated(*session);
  boost::system::error_code keepAliveError;
  session->socket().set_option(boost::asio::socket_base::keep_alive(true), keepAliveError);
  if (keepAliveError) {
    FV_LOG(WARNING) << "Cannot enable keep-alive: " << keepAliveError.message();
  }
  // Replies are small and often pipelined: do not hold them back for earlier ACKs.
  boost::system::error_code noDelayError;
  session->socket().set_option(boost::asio::ip::tcp::no_delay(true), noDelayError);
  mOpenSet->insert(session);
  session->read_header();
  start_accept();
}

}  // namespace MessageProtocol
}  // namespace RPC
}  // namespace Calverin
