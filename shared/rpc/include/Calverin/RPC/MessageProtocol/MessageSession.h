#pragma once

#include <Calverin/RPC/MessageProtocol/AbstractMessageSession.h>
#include <Calverin/RPC/MessageProtocol/Message.h>
#include <Calverin/RPC/MessageProtocol/ReceiveBudget.h>

#include <deque>
#include <memory>
#include <set>

namespace Calverin {
namespace RPC {
namespace MessageProtocol {

// One client connection: reads frames, hands each request body to the handler
// and writes replies through its send queue. Always held by std::shared_ptr;
// every pending operation keeps it alive.
//
// A client that sends requests without reading its replies would make the send queue
// grow without end. Past either bound below the connection reads no further request
// until the queue has drained below it again; the socket's own back-pressure then
// reaches the client, and nothing is lost.
//
// The receive buffer takes its room from the server's ReceiveBudget as a message's bytes
// come in; a connection whose message would exceed the budget is closed.
class MessageSession : public AbstractMessageSession, public std::enable_shared_from_this<MessageSession> {
 public:
  using OpenSet = std::set<std::shared_ptr<AbstractMessageSession>>;

  // Far above what a client that reads its replies ever has waiting (the kernel's socket
  // buffers take several megabytes first), far below what would strain the server.
  static constexpr std::size_t MaxQueuedReplies = 1024;
  static constexpr std::size_t MaxQueuedReplyBytes = 1024 * 1024;

  MessageSession(boost::asio::io_context& io, MessageHandler& handler, std::weak_ptr<OpenSet> openSet,
                 std::shared_ptr<ReceiveBudget> budget = nullptr);
  ~MessageSession() override;

  // Starts reading the next frame.
  void read_header();
  // Queues `body` framed as the reply to message `id` (RPC thread only).
  void write(std::uint32_t id, const std::string& body);
  void write(std::uint32_t id, Message frame);
  // Ends the connection's participation: handler told, removed from the open set.
  void leave();

 private:
  void on_read_header(const boost::system::error_code& error);
  void read_body_chunk();
  void on_read_body(const boost::system::error_code& error);
  void process_message(std::uint32_t id, const std::string& body);
  void write_next();
  void on_written(const boost::system::error_code& error);
  bool send_queue_full() const;
  // Back to a header's room, giving the budget back what a large message took.
  void reset_receive_buffer();
  void refuse_message();

  // Weak: the listening side may be gone before the last pending operation ends.
  std::weak_ptr<OpenSet> mOpenSet;
  std::deque<Message> mSendQueue;
  std::size_t mQueuedBytes = 0;
  // Reading waits for the send queue to drain.
  bool mReadingPaused = false;
  Message mReceived;
  ReceiveBudget::Share mReceiveShare;
  std::size_t mBodyTarget = 0;
};

}  // namespace MessageProtocol
}  // namespace RPC
}  // namespace Calverin
