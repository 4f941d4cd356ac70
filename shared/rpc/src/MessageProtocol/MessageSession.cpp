#include <Calverin/RPC/MessageProtocol/MessageSession.h>

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/RPC/Compression.h>

#include <boost/asio/post.hpp>
#include <boost/optional.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <cstring>
#include <string>
#include <vector>

namespace Calverin {
namespace RPC {
namespace MessageProtocol {

namespace {

// A body is read in pieces that at most double what has arrived, so an announced
// length costs memory only as its bytes come in.
constexpr std::size_t MinBodyChunk = 65536;
// A receive buffer keeps up to this much room between messages.
constexpr std::size_t KeptReceiveCapacity = MinBodyChunk + Message::HeaderLength;

// Writes the frames to the descriptor as far as it takes them without waiting; what is
// left, or the error.
template <typename Replies>
void WriteWithoutWaiting(int fd, Replies& replies, std::string& rest, int& error) {
  std::vector<iovec> pieces;
  pieces.reserve(replies.size());
  for (auto& reply : replies) {
    if (!reply.framed) reply.frame = Message(std::move(reply.body));
    reply.frame.setMessageId(reply.id);
    std::string& data = reply.frame.data();
    pieces.push_back(iovec{&data[0], data.size()});
  }
  std::size_t first = 0;
  while (first < pieces.size()) {
    msghdr message{};
    message.msg_iov = &pieces[first];
    message.msg_iovlen = std::min<std::size_t>(pieces.size() - first, IOV_MAX);
    const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        error = errno;
        return;
      }
      break;
    }
    std::size_t done = static_cast<std::size_t>(sent);
    while (first < pieces.size() && done >= pieces[first].iov_len) done -= pieces[first++].iov_len;
    if (done > 0) {
      pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + done;
      pieces[first].iov_len -= done;
    }
  }
  for (; first < pieces.size(); ++first) rest.append(static_cast<const char*>(pieces[first].iov_base), pieces[first].iov_len);
}

}  // namespace

MessageSession::MessageSession(boost::asio::io_context& io, MessageHandler& handler,
                               std::weak_ptr<OpenSet> openSet, std::shared_ptr<ReceiveBudget> budget,
                               boost::asio::io_context* batchLoop, boost::asio::io_context* inflateLoop)
    : AbstractMessageSession(io, handler),
      mOpenSet(std::move(openSet)),
      mBatchLoop(batchLoop),
      mInflateLoop(inflateLoop),
      mInputShare(budget),
      mReceiveShare(std::move(budget)) {
  FV_LOG(TRACE) << "Creating MessageSession";
}

MessageSession::~MessageSession() {
  if (mBatchFd >= 0) ::close(mBatchFd);
  FV_LOG(TRACE) << "Destroying MessageSession";
}

void MessageSession::read_header() {
  if (mInputBegin < mInputEnd) {
    dispatch_input();  // left in the buffer when reading paused
  } else {
    read_input();
  }
}

void MessageSession::read_input() {
  if (mInput.empty()) {
    // The input buffer is held from the budget of incomplete messages too.
    if (!mInputShare.grow(mInput, InputBufferLength)) {
      refuse_message();
      return;
    }
    mInput.resize(InputBufferLength);
  }
  if (mInputBegin == mInputEnd) mInputBegin = mInputEnd = 0;
  auto self = shared_from_this();
  // One read takes all that has arrived. After a read that found less than it had room
  // for, the event loop waits for more before it reads again, instead of trying at once.
  mSocket.async_read_some(boost::asio::buffer(&mInput[mInputEnd], mInput.size() - mInputEnd),
                          [self](const boost::system::error_code& error, std::size_t length) {
                            if (error) {
                              self->leave();
                              return;
                            }
                            self->mInputEnd += length;
                            self->dispatch_input();
                          });
}

void MessageSession::dispatch_input() {
  for (;;) {
    bool refused = false;
    bool inflateNext = false;
    // The id of the request handed to the inflate loop.
    boost::optional<std::uint32_t> handedOver;
    while (mInputEnd - mInputBegin >= Message::HeaderLength && mBatch.size() < MaxFramesPerWrite) {
      const char* frame = &mInput[mInputBegin];
      const std::size_t available = mInputEnd - mInputBegin;
      mReceived.data().assign(frame, Message::HeaderLength);
      if (!mReceived.decode_header()) {
        refused = true;
        break;
      }
      const std::size_t total = mReceived.getHeader().getTotalLength();
      if (total > available) {
        if (total <= mInput.size()) break;  // the rest comes with the next read
        if (!mBatch.empty()) break;         // read on once the requests before it are handled
        // Larger than the buffer: read on into a buffer of its own.
        if (!mReceiveShare.grow(mReceived.data(), available)) {
          refuse_message();
          return;
        }
        mReceived.data().assign(frame, available);
        mInputBegin = mInputEnd = 0;
        mBodyTarget = total;
        if (!mSendQueue.empty() && mFramesInFlight == 0 && !mBatchWriting) write_next();
        read_body_chunk();
        return;
      }
      const std::uint32_t id = mReceived.getHeader().getMessageId();
      if (!mReceived.compressed()) {
        mInputBegin += total;
        mBatch.push_back(Request{id, std::string(frame + Message::HeaderLength, total - Message::HeaderLength), nullptr});
        continue;
      }
      // Already begun when the requests before it had to be served first.
      if (!mInflating) mReceived.data().assign(frame, total);
      std::string body;
      const Inflated inflated = inflate_here(body);
      if (inflated == Inflated::Refused) {
        refused = true;
        break;
      }
      if (inflated == Inflated::Later) {
        if (!mBatch.empty()) {
          inflateNext = true;  // after the requests before it
          break;
        }
        mInputBegin += total;
        handedOver = id;
        break;
      }
      mInputBegin += total;
      mBatch.push_back(Request{id, std::move(body), nullptr});
    }
    reset_receive_buffer();  // the budget holds what the frames of the buffer left it
    if (handedOver) {
      inflate_elsewhere(*handedOver);
      return;
    }
    if (mBatchLoop && mBatch.size() >= BatchThreshold) {
      mLeaveAfterBatch = refused;
      send_batch();
      return;
    }
    const bool more = !refused && ((!mBatch.empty() && mBatch.size() == MaxFramesPerWrite) || inflateNext);
    std::vector<Request> batch;
    batch.swap(mBatch);
    mDispatching = true;
    for (const Request& request : batch) process_message(request.id, request.body);
    mDispatching = false;
    // The replies to the requests before a refused frame still leave.
    if (!mSendQueue.empty() && mFramesInFlight == 0 && !mBatchWriting) write_next();
    if (refused) {
      leave();
      return;
    }
    if (send_queue_full()) {
      mReadingPaused = true;  // what is left stays in the buffer
      return;
    }
    if (!more) break;
  }
  // An incomplete frame moves to the front, so that the buffer takes the rest of it.
  if (mInputBegin > 0 && mInputBegin < mInputEnd) {
    std::memmove(&mInput[0], &mInput[mInputBegin], mInputEnd - mInputBegin);
    mInputEnd -= mInputBegin;
    mInputBegin = 0;
  }
  read_input();
}

void MessageSession::send_batch() {
  boost::asio::post(*mBatchLoop, [self = shared_from_this(), batch = std::move(mBatch)]() mutable {
    for (Request& request : batch) request.prepared = self->mHandler.prepareRequest(request.body);
    // The connection goes back whole: it must never end on this thread.
    boost::asio::io_context& io = self->mIo;
    boost::asio::post(io, [self = std::move(self), batch = std::move(batch)]() mutable { self->run_batch(batch); });
  });
  mBatch.clear();
}

void MessageSession::run_batch(std::vector<Request>& batch) {
  mRunningBatch = true;
  for (Request& request : batch) {
    mHandler.handlePreparedRequest(*this, request.body, std::move(request.prepared), reply_function(request.id));
  }
  mRunningBatch = false;
  std::vector<Reply> replies;
  replies.swap(mBatchReplies);
  if (!replies.empty() && mSendQueue.empty() && mFramesInFlight == 0 && mSocket.is_open()) {
    if (mBatchFd < 0) mBatchFd = ::fcntl(mSocket.native_handle(), F_DUPFD_CLOEXEC, 0);
    if (mBatchFd >= 0) {
      mBatchWriting = true;
      boost::asio::post(*mBatchLoop, [self = shared_from_this(), replies = std::move(replies)]() mutable {
        WriteRest rest;
        WriteWithoutWaiting(self->mBatchFd, replies, rest.bytes, rest.error);
        boost::asio::io_context& io = self->mIo;
        boost::asio::post(io, [self = std::move(self), rest = std::move(rest)]() mutable { self->batch_written(rest); });
      });
      return;
    }
  }
  mDispatching = true;
  for (Reply& reply : replies) {
    if (!reply.framed) reply.frame = Message(std::move(reply.body));
    write(reply.id, std::move(reply.frame));
  }
  mDispatching = false;
  if (!mSendQueue.empty() && mFramesInFlight == 0) write_next();
  after_batch();
}

void MessageSession::batch_written(WriteRest& rest) {
  mBatchWriting = false;
  if (rest.error) {
    leave();
    return;
  }
  if (!rest.bytes.empty()) {
    // Ahead of the replies queued meanwhile, which came later.
    Message frame;
    frame.data() = std::move(rest.bytes);
    mQueuedBytes += frame.length();
    mSendQueue.push_front(std::move(frame));
  }
  if (!mSendQueue.empty() && mFramesInFlight == 0) write_next();
  after_batch();
}

void MessageSession::after_batch() {
  if (mLeaveAfterBatch) {
    leave();
    return;
  }
  if (send_queue_full()) {
    mReadingPaused = true;
    return;
  }
  read_header();
}

void MessageSession::read_body_chunk() {
  std::string& data = mReceived.data();
  const std::size_t have = data.size();
  if (have >= mBodyTarget) {
    on_read_body(boost::system::error_code());
    return;
  }
  // Bytes that have arrived already cost their memory anyway: they are read in one go, so that a
  // message that is there whole needs one buffer, not a row of ever larger ones, each a copy.
  boost::system::error_code ignored;
  const std::size_t arrived = mSocket.available(ignored);
  const std::size_t chunk = std::min(mBodyTarget - have, std::max({MinBodyChunk, have, arrived}));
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
  if (error) {
    leave();
    return;
  }
  const std::uint32_t id = mReceived.getHeader().getMessageId();
  std::string body;
  if (!mReceived.compressed()) {
    // Read where it lies: the buffer stays as it is until the request has been handled.
    process_message(id, std::string_view(mReceived.data()).substr(Message::HeaderLength));
  } else {
    const Inflated inflated = inflate_here(body);
    if (inflated == Inflated::Refused) {
      leave();
      return;
    }
    if (inflated == Inflated::Later) {
      // The budget still holds what the inflater took over, until it is through.
      inflate_elsewhere(id);
      return;
    }
    process_message(id, body);
  }
  reset_receive_buffer();
  if (send_queue_full()) {
    mReadingPaused = true;
    return;
  }
  read_header();
}

MessageSession::Inflated MessageSession::inflate_here(std::string& body) {
  try {
    if (!mInflating) {
      // The header stays for the message id.
      std::string header = mReceived.data().substr(0, Message::HeaderLength);
      mInflating = std::make_unique<Inflater>(std::move(mReceived.data()), Message::HeaderLength, MaxUncompressedBytes);
      mReceived.data() = std::move(header);
    }
    if (!mInflating->step(mInflateLoop ? InlineInflateBytes : std::numeric_limits<std::size_t>::max()))
      return Inflated::Later;
    body = mInflating->takeOutput();
    mInflating.reset();
    return Inflated::Whole;
  } catch (const std::exception& e) {
    mInflating.reset();
    Message::log_decompression_failure(e.what());
    return Inflated::Refused;
  }
}

void MessageSession::inflate_elsewhere(std::uint32_t id) {
  boost::asio::post(*mInflateLoop, [self = shared_from_this(), id, inflater = std::move(mInflating)]() mutable {
    std::string body;
    std::string failure;
    try {
      inflater->step(std::numeric_limits<std::size_t>::max());
      body = inflater->takeOutput();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    inflater.reset();  // its input and any partial output go before the next request is inflated
    // The connection goes back whole: it must never end on this thread.
    boost::asio::io_context& io = self->mIo;
    boost::asio::post(io, [self = std::move(self), id, body = std::move(body), failure = std::move(failure)]() {
      self->inflated(id, body, failure);
    });
  });
}

void MessageSession::inflated(std::uint32_t id, const std::string& body, const std::string& failure) {
  reset_receive_buffer();
  if (!failure.empty()) {
    Message::log_decompression_failure(failure);
    leave();
    return;
  }
  process_message(id, body);
  if (send_queue_full()) {
    mReadingPaused = true;
    return;
  }
  read_header();
}

void MessageSession::process_message(std::uint32_t id, std::string_view body) {
  mHandler.handleRequest(*this, body, reply_function(id));
}

std::function<void(std::string)> MessageSession::reply_function(std::uint32_t id) {
  std::weak_ptr<MessageSession> weak = shared_from_this();
  boost::asio::io_context* io = &mIo;
  // Framing happens on the calling thread, so a reply too long to frame throws
  // back to the caller, which answers with an error instead.
  return [weak, id, io](std::string replyBody) {
    if (weak.expired()) return;
    if (io->get_executor().running_in_this_thread()) {
      auto self = weak.lock();
      if (!self) return;
      if (!self->mRunningBatch) {
        self->write(id, Message(std::move(replyBody)));
      } else if (replyBody.size() <= Message::MaxUncompressedBodyLength) {
        // Leaves with its batch, framed there: a body this short always fits a frame.
        self->mBatchReplies.push_back(Reply{id, std::move(replyBody), Message(), false});
      } else {
        self->mBatchReplies.push_back(Reply{id, std::string(), Message(std::move(replyBody)), true});
      }
      return;
    }
    Message frame(std::move(replyBody));
    boost::asio::post(*io, [weak, id, frame = std::move(frame)]() mutable {
      if (auto self = weak.lock()) self->write(id, std::move(frame));
    });
  };
}

void MessageSession::write(std::uint32_t id, const std::string& body) { write(id, Message(body)); }

void MessageSession::write(std::uint32_t id, Message frame) {
  frame.setMessageId(id);
  mQueuedBytes += frame.length();
  mSendQueue.push_back(std::move(frame));
  // While requests are dispatched, their replies wait to leave in one write.
  if (!mDispatching && mFramesInFlight == 0 && !mBatchWriting) write_next();
}

void MessageSession::write_next() {
  auto self = shared_from_this();
  mFramesInFlight = std::min(mSendQueue.size(), MaxFramesPerWrite);
  std::vector<boost::asio::const_buffer> frames;
  frames.reserve(mFramesInFlight);
  for (std::size_t i = 0; i < mFramesInFlight; ++i) {
    const std::string& data = mSendQueue[i].data();
    frames.emplace_back(data.data(), data.size());
  }
  boost::asio::async_write(mSocket, frames, [self](const boost::system::error_code& error, std::size_t) {
    self->on_written(error);
  });
}

void MessageSession::on_written(const boost::system::error_code& error) {
  if (error) {
    leave();
    return;
  }
  for (; mFramesInFlight > 0; --mFramesInFlight) {
    mQueuedBytes -= mSendQueue.front().length();
    mSendQueue.pop_front();
  }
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
