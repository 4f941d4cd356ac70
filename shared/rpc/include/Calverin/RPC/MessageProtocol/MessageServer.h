#pragma once

#include <Calverin/RPC/MessageProtocol/BatchThreads.h>
#include <Calverin/RPC/MessageProtocol/MessageSession.h>

#include <boost/asio/steady_timer.hpp>

namespace Calverin {
namespace RPC {
namespace MessageProtocol {

// The listening side: accepts clients and keeps each open connection alive.
class MessageServer {
 public:
  // `receiveBudget`: the bytes that all its connections may hold in incomplete messages;
  // `batchThreads`: where the connections' large batches are decoded and written (none: on
  // the loop's thread).
  MessageServer(boost::asio::io_context& io, AbstractMessageSession::MessageHandler& handler,
                std::size_t receiveBudget = ReceiveBudget::DefaultLimit, BatchThreads* batchThreads = nullptr);
  ~MessageServer();

  boost::asio::ip::tcp::acceptor& acceptor() { return mAcceptor; }
  // Waits for the next connection.
  void start_accept();

 private:
  void on_accept(const std::shared_ptr<MessageSession>& session, const boost::system::error_code& error);

  boost::asio::io_context& mIo;
  boost::asio::ip::tcp::acceptor mAcceptor;
  std::shared_ptr<MessageSession::OpenSet> mOpenSet;
  std::shared_ptr<ReceiveBudget> mReceiveBudget;
  AbstractMessageSession::MessageHandler& mHandler;
  BatchThreads* mBatchThreads;
  // Spaces out accepting again while the process is out of file descriptors.
  boost::asio::steady_timer mRetryTimer;
};

}  // namespace MessageProtocol
}  // namespace RPC
}  // namespace Calverin
