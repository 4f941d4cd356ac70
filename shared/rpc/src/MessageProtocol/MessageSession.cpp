#include <Calverin/RPC/MessageProtocol/MessageSession.h>

#include <Calverin/Logging/LogHelper.h>

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <string>

namespace Calverin {
namespace RPC {
namespace MessageProtocol {

namespace {

// A body is read in pieces that at most double what has arrived, so an announced
// length costs memory only as its bytes come in.
constexpr std::size_t MinBodyChunk = 65536;
// A receive buffer keeps up to this much room between messages.
constexpr std::size_t KeptReceiveCapacity = MinBodyChunk + Message::HeaderLength;

}  // namespace

MessageSession::MessageSession(boost::asio::io_context& io, MessageHandler& handler,
                               std::weak_ptr<OpenSet> openSet, std::shared_ptr<ReceiveBudget> budget)
    : AbstractMessageSession(io, handler), mOpenSet(std::move(openSet)), mReceiveShare(std::move(budget)) {
  FV_LOG(TRACE) << "Creating MessageSession";
}

MessageSession::~MessageSession() { FV_LOG(TRACE) << "Destroying MessageSession"; }

void MessageSession::read_header() {
  reset_receive_buffer();
  auto self = shared_from_this();
  boost::asio::async_read(mSocket, boost::asio::buffer(&mReceived.data()[0], Message::HeaderLength),
                          [self](const boost::system::error_code& error, std::size_t) {
                            self->on_read_header(error);
                          });
}

void MessageSession::on_read_header(const boost::system::error_code& error) {
  if (error || !mReceived.decode_header()) {
    leave();
    return;
  }
  mBodyTarget = mReceived.getHeader().getTotalLength();
  read_body_chunk();
}

void MessageSession::read_body_chunk() {
  std::string& data = mReceived.data();
  const std::size_t have = data.size();
  if (have >= mBodyTarget) {
    on_read_body(boost::system::error_code());
    return;
  }
  const std::size_t chunk = std::min(mBodyTarget - have, std::max(MinBodyChunk, have));
  if (!mReceiveShare.grow(data, have + chunk)) {
    refuse_message();
    return;
  }
  data.resize(have + chunk);
  auto self = shared_from_this();
  boost::asio::async_read(mSocket, boost::asio::buffer(&data[have], chunk),
                          [self](const boost::system::error_code& error, std::size_t) {
                            if (error) {
                              self->on_read_body(error);
                              return;
                            }
                            self->read_body_chunk();
                          });
}

void MessageSession::on_read_body(const boost::system::error_code& error) {
  if (error || !mReceived.decode_body()) {
    leave();
    return;
  }
  const std::uint32_t id = mReceived.getHeader().getMessageId();
  process_message(id, mReceived.getBody());
  if (send_queue_full()) {
    reset_receive_buffer();
    mReadingPaused = true;
    return;
  }
  read_header();
}

void MessageSession::process_message(std::uint32_t id, const std::string& body) {
  std::weak_ptr<MessageSession> weak = shared_from_this();
  boost::asio::io_context* io = &mIo;
  // Framing happens on the calling thread, so a reply too long to frame throws
  // back to the caller, which answers with an error instead.
  auto reply = [weak, id, io](std::string replyBody) {
    if (weak.expired()) return;
    Message frame(std::move(replyBody));
    if (io->get_executor().running_in_this_thread()) {
      if (auto self = weak.lock()) self->write(id, std::move(frame));
      return;
    }
    boost::asio::post(*io, [weak, id, frame = std::move(frame)]() mutable {
      if (auto self = weak.lock()) self->write(id, std::move(frame));
    });
  };
  mHandler.handleRequest(*this, body, std::move(reply));
}

void MessageSession::write(std::uint32_t id, const std::string& body) { write(id, Message(body)); }

void MessageSession::write(std::uint32_t id, Message frame) {
  frame.setMessageId(id);
  const bool idle = mSendQueue.empty();
  mQueuedBytes += frame.length();
  mSendQueue.push_back(std::move(frame));
  if (idle) write_next();
}

void MessageSession::write_next() {
  auto self = shared_from_this();
  const std::string& data = mSendQueue.front().data();
  boost::asio::async_write(mSocket, boost::asio::buffer(data.data(), data.size()),
                           [self](const boost::system::error_code& error, std::size_t) {
                             self->on_written(error);
                           });
}

void MessageSession::on_written(const boost::system::error_code& error) {
  if (error) {
    leave();
    return;
  }
  mQueuedBytes -= mSendQueue.front().length();
  mSendQueue.pop_front();
  if (!mSendQueue.empty()) write_next();
  if (mReadingPaused && !send_queue_full()) {
    mReadingPaused = false;
    read_header();
  }
}

bool MessageSession::send_queue_full() const {
  return mSendQueue.size() >= MaxQueuedReplies || mQueuedBytes >= MaxQueuedReplyBytes;
}

void MessageSession::reset_receive_buffer() {
  mReceived.data().assign(Message::HeaderLength, '\0');
  mReceiveShare.trim(mReceived.data(), KeptReceiveCapacity);
}

// Only a share with a budget refuses to grow.
void MessageSession::refuse_message() {
  std::string reason;
  if (mReceiveShare.budget()->noteRefusal(reason)) {
    FV_LOG(WARNING) << "RPC: closing session " << mId << ": " << reason;
  }
  reset_receive_buffer();
  boost::system::error_code ignored;
  mSocket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  mSocket.close(ignored);
  leave();
}

void MessageSession::leave() {
  auto self = shared_from_this();
  mHandler.notifySessionClosed(*this);
  if (auto openSet = mOpenSet.lock()) openSet->erase(self);
}

}  // namespace MessageProtocol
}  // namespace RPC
}  // namespace Calverin
