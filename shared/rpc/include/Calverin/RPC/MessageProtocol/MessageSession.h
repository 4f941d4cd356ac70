#pragma once

#include <Calverin/RPC/MessageProtocol/AbstractMessageSession.h>
#include <Calverin/RPC/MessageProtocol/Message.h>
#include <Calverin/RPC/MessageProtocol/ReceiveBudget.h>
#include <Calverin/RPC/Inflater.h>

#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace Calverin {
namespace RPC {
namespace MessageProtocol {

// One client connection: reads frames, hands each request body to the handler
// and writes replies through its send queue. Always held by std::shared_ptr;
// every pending operation keeps it alive.
//
// What has arrived is read in one go into an input buffer, and every complete request
// in it is dispatched before the next read; replies queued meanwhile leave together, in
// one write. A frame larger than the input buffer is read on into a buffer of its own.
//
// All of it runs on the RPC thread, except for a large batch (requests that arrived together,
// at least BatchThreshold of them) when the connection has a batch loop: its requests are
// decoded there first, and its immediate replies written from there when nothing else of the
// connection is being written; the commands still run on the RPC thread, in arrival order, and
// nothing more is read from the connection until the batch is through. A batch so costs four
// hand-overs between threads whatever its size, and a lock-step client none.
//
// A client that sends requests without reading its replies would make the send queue
// grow without end. Past either bound below the connection reads no further request
// until the queue has drained below it again; the socket's own back-pressure then
// reaches the client, and nothing is lost.
//
// A compressed request is inflated on the RPC thread as far as InlineInflateBytes; one that
// inflates to more goes on to the inflate loop, if the connection has one, and the connection
// reads nothing more until it is back. The inflate loop serves one request at a time for all
// connections, so compression bombs cost the RPC thread little, and their memory is that of
// one output of the decompression bound at a time.
//
// The input buffer, and a large message's own buffer as its bytes come in, take their
// room from the server's ReceiveBudget; a connection whose message would exceed the
// budget is closed.
class MessageSession : public AbstractMessageSession, public std::enable_shared_from_this<MessageSession> {
 public:
  using OpenSet = std::set<std::shared_ptr<AbstractMessageSession>>;

  // Far above what a client that reads its replies ever has waiting (the kernel's socket
  // buffers take several megabytes first), far below what would strain the server.
  static constexpr std::size_t MaxQueuedReplies = 1024;
  static constexpr std::size_t MaxQueuedReplyBytes = 1024 * 1024;
  // Bytes read at most at once; frames up to this size are dispatched from the buffer.
  static constexpr std::size_t InputBufferLength = 65536;
  // Frames handed to the socket at most in one write, and requests at most in one batch.
  static constexpr std::size_t MaxFramesPerWrite = 256;
  // Requests that arrived together from which on the batch loop takes part.
  static constexpr std::size_t BatchThreshold = 8;
  // The output a compressed request may inflate to on the RPC thread: about a millisecond.
  static constexpr std::size_t InlineInflateBytes = 1024 * 1024;

  // `batchLoop`: where large batches are decoded and written (none: on the RPC thread too);
  // `inflateLoop`: where large compressed requests are inflated (none: on the RPC thread too).
  MessageSession(boost::asio::io_context& io, MessageHandler& handler, std::weak_ptr<OpenSet> openSet,
                 std::shared_ptr<ReceiveBudget> budget = nullptr, boost::asio::io_context* batchLoop = nullptr,
                 boost::asio::io_context* inflateLoop = nullptr);
  ~MessageSession() override;

  // Starts reading the next frame.
  void read_header();
  // Queues `body` framed as the reply to message `id` (RPC thread only).
  void write(std::uint32_t id, const std::string& body);
  void write(std::uint32_t id, Message frame);
  // Ends the connection's participation: handler told, removed from the open set.
  void leave();

 private:
  struct Request {
    std::uint32_t id;
    std::string body;
    std::unique_ptr<MessageHandler::PreparedRequest> prepared;
  };
  // A reply of its batch: a short body still to be framed, or its frame.
  struct Reply {
    std::uint32_t id;
    std::string body;
    Message frame;
    bool framed;
  };
  // What the batch loop's write left unsent (all bytes when it did not try), or its error.
  struct WriteRest {
    std::string bytes;
    int error = 0;
  };

  // Reads what has arrived, into the free end of the input buffer.
  void read_input();
  // Dispatches the complete frames of the input buffer, then reads on.
  void dispatch_input();
  void read_body_chunk();
  void on_read_body(const boost::system::error_code& error);
  void process_message(std::uint32_t id, std::string_view body);
  // Starts inflating the compressed frame in mReceived (or goes on with mInflating) as far as
  // the RPC thread does; the body once it is whole, or why it is refused.
  enum class Inflated { Whole, Later, Refused };
  Inflated inflate_here(std::string& body);
  // Hands mInflating to the inflate loop; the request `id` is then served, or the connection left.
  void inflate_elsewhere(std::uint32_t id);
  void inflated(std::uint32_t id, const std::string& body, const std::string& failure);
  // Hands mBatch to the batch loop to be decoded, then runs it (RPC thread).
  void send_batch();
  void run_batch(std::vector<Request>& batch);
  // The batch loop has written what it could of a batch's replies.
  void batch_written(WriteRest& rest);
  // Goes on after a batch: leaves, pauses or dispatches what is left of the input.
  void after_batch();
  std::function<void(std::string)> reply_function(std::uint32_t id);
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
  // Frames of the send queue's front in the write in flight (0: none in flight).
  std::size_t mFramesInFlight = 0;
  // While the input is dispatched, replies wait to leave together.
  bool mDispatching = false;
  boost::asio::io_context* mBatchLoop;
  boost::asio::io_context* mInflateLoop;
  // The compressed frame being inflated, kept while the requests before it are served.
  std::unique_ptr<Inflater> mInflating;
  // The requests taken from the input buffer.
  std::vector<Request> mBatch;
  // A bad frame followed the batch: the connection leaves once its replies are queued.
  bool mLeaveAfterBatch = false;
  // The immediate replies of the batch whose commands are running.
  std::vector<Reply> mBatchReplies;
  bool mRunningBatch = false;
  // The batch loop writes: nothing else is written meanwhile.
  bool mBatchWriting = false;
  // The batch loop's own descriptor of the connection, made with its first write: it keeps
  // the connection while the batch loop writes, even if the socket is closed meanwhile.
  int mBatchFd = -1;
  // Made with the first read, held from the budget while the connection lives.
  std::string mInput;
  ReceiveBudget::Share mInputShare;
  std::size_t mInputBegin = 0;
  std::size_t mInputEnd = 0;
  // A frame larger than the input buffer, and its total length.
  Message mReceived;
  ReceiveBudget::Share mReceiveShare;
  std::size_t mBodyTarget = 0;
};

}  // namespace MessageProtocol
}  // namespace RPC
}  // namespace Calverin
