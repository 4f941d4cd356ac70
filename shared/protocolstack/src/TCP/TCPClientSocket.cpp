#include <Calverin/Stack/TCPClientSocket.h>

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/Scheduler.h>
#include <Calverin/Stack/TCPExceptions.h>
#include <Calverin/Stack/TCPOptions.h>
#include <Calverin/Stack/TCPProtocol.h>
#include <Calverin/Stack/TCPSegmentFactory.h>
#include <Calverin/Stack/TCPSession.h>
#include <Calverin/Stack/TCPSocketImpl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace Calverin {
namespace Stack {

namespace {

template <typename T>
std::future<T> Failed(std::exception_ptr error) {
  return MakeExceptionalFuture<T>(std::move(error));
}

// A connect callback that runs at most once, whoever gets there first: the engine's open
// outcome, or the socket abandoning the attempt.
class PendingConnect {
 public:
  explicit PendingConnect(TCPClientSocket::ConnectCallback callback) : mCallback(std::move(callback)) {}
  void complete(Internal in, std::future<TCPSession&> outcome) {
    TCPClientSocket::ConnectCallback callback;
    callback.swap(mCallback);
    if (callback) callback(in, std::move(outcome));
  }
  bool done() const { return !mCallback; }

 private:
  TCPClientSocket::ConnectCallback mCallback;
};

// The bytes queued for sending, in order, as a row of pieces: a long write is taken over whole
// (its bytes are not copied on the writer's thread), short ones are copied into the room of the
// last piece. Each side holds the lock for at most one copy of what it moves.
class SendQueue {
 public:
  std::size_t size() const { return mSize; }
  bool empty() const { return mSize == 0; }

  void append(const std::uint8_t* data, std::size_t length) {
    if (length == 0) return;
    checkLength(length);
    std::string* last = mPieces.empty() ? nullptr : &mPieces.back();
    if (!last || last->capacity() - last->size() < length) {
      mPieces.emplace_back();
      last = &mPieces.back();
      last->reserve(std::max(length, PieceCapacity));
    }
    last->append(reinterpret_cast<const char*>(data), length);
    mSize += length;
  }

  void append(std::string&& bytes) {
    if (bytes.size() < TakeOverLength) {
      append(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      return;
    }
    checkLength(bytes.size());
    mSize += bytes.size();
    mPieces.push_back(std::move(bytes));
  }

  // Moves up to length bytes out; returns how many. The pieces that it empties go to `spent`,
  // for the caller to release after the lock.
  std::size_t take(std::uint8_t* out, std::size_t length, std::vector<std::string>& spent) {
    std::size_t n = 0;
    while (n < length && !mPieces.empty()) {
      std::string& front = mPieces.front();
      const std::size_t run = std::min(length - n, front.size() - mHead);
      std::memcpy(out + n, front.data() + mHead, run);
      n += run;
      mHead += run;
      if (mHead == front.size()) {
        spent.push_back(std::move(front));
        mPieces.pop_front();
        mHead = 0;
      }
    }
    mSize -= n;
    return n;
  }

 private:
  // Writes of this length and more are taken over as they are.
  static constexpr std::size_t TakeOverLength = 16384;
  // The room of a piece made for short writes.
  static constexpr std::size_t PieceCapacity = 65536;

  // The queue never holds more than a ptrdiff_t counts.
  void checkLength(std::size_t length) const {
    const std::size_t need = mSize + length;
    if (need < mSize || need > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()))
      throw std::length_error("circular_buffer");
  }

  std::deque<std::string> mPieces;
  // Bytes of the first piece already taken.
  std::size_t mHead = 0;
  std::size_t mSize = 0;
};

}  // namespace

// The session's application end. The engine calls the TCPSocketImpl operations on the
// stack thread; the socket's public operations come from other threads, so the two
// buffers and the session reference each have their own lock.
class TCPClientSocket::Impl : public TCPSocketImpl, public std::enable_shared_from_this<TCPClientSocket::Impl> {
 public:
  explicit Impl(TCPProtocol& protocol)
      : TCPSocketImpl(0), mProtocol(protocol), mStack(protocol.mStack) {}

  // ---- engine side (stack thread)
  void on_reset_received(Internal in) override {
    mFinReceived = true;
    failReader(in, std::make_exception_ptr(TCPConnectionResetByPeer()));
  }
  void on_connection_aborted(Internal in) override {
    mFinReceived = true;
    failReader(in, std::make_exception_ptr(TCPConnectionAborted()));
  }
  void on_fin_received(Internal in) override {
    mFinReceived = true;
    ReadCallback reader = takeReader();
    if (reader) reader(in, MakeReadyFuture(std::string()));
  }
  std::uint64_t do_size(Internal) const override {
    std::lock_guard<std::mutex> lock(mTxMutex);
    return mTxBuffer.size();
  }
  std::size_t do_read(Internal, std::uint8_t* buffer, std::size_t length, TimePoint, std::uint32_t& payloadSum,
                      bool) override {
    std::size_t n = 0;
    bool empty = false;
    {
      std::lock_guard<std::mutex> lock(mTxMutex);
      n = mTxBuffer.take(buffer, length, mSpent);
      empty = mTxBuffer.empty();
    }
    mSpent.clear();
    payloadSum = TCPPayloadSum(buffer, n, payloadSum);
    if (empty && mShutdown.load()) mEndOfData = true;
    return n;
  }
  void do_write(Internal in, const std::uint8_t* data, std::size_t length, TimePoint) override {
    ReadCallback reader;
    {
      std::lock_guard<std::mutex> lock(mRxMutex);
      if (mReadCallback) {
        reader.swap(mReadCallback);
      } else {
        mRxBuffer.append(reinterpret_cast<const char*>(data), length);
      }
    }
    if (reader) reader(in, MakeReadyFuture(std::string(reinterpret_cast<const char*>(data), length)));
  }
  std::uint64_t do_receive_room(Internal) const override {
    std::lock_guard<std::mutex> lock(mRxMutex);
    return mRxBuffer.size() >= ReceiveBufferLimit ? 0 : ReceiveBufferLimit - mRxBuffer.size();
  }

  // ---- application side (any thread)
  // Adds `length` bytes to the send queue through `append`, unless the socket is shut down.
  template <typename Append>
  std::size_t queueForSending(std::size_t length, Append append) {
    if (mShutdown.load()) {
      FV_LOG(ERROR) << "Can't write to socket after shutdown!";
      return 0;
    }
    std::lock_guard<std::mutex> lock(mTxMutex);
    append(mTxBuffer);
    return length;
  }

  // ---- connection
  std::shared_ptr<TCPSession> liveSession() const {
    std::lock_guard<std::mutex> lock(mSessionMutex);
    return mTCPSession.lock();
  }

  void connectAsync(Internal in, const IPAddress& remote, std::uint16_t remotePort, std::uint16_t localPort,
                    ConnectCallback callback) {
    if (liveSession() || (mConnecting && !mConnecting->done())) {
      callback(in, Failed<TCPSession&>(std::make_exception_ptr(TCPAlreadyConnected())));
      return;
    }
    auto pending = std::make_shared<PendingConnect>(std::move(callback));
    mConnecting = pending;
    TCPOptions options;
    options.mLocalPort = localPort;
    std::weak_ptr<Impl> weak = shared_from_this();
    mProtocol.createSession(in, remote, remotePort, options,
                            [weak, pending](Internal i, std::future<TCPSession&> created) {
                              TCPSession* session = nullptr;
                              try {
                                session = &created.get();
                              } catch (...) {
                                pending->complete(i, Failed<TCPSession&>(std::current_exception()));
                                return;
                              }
                              if (pending->done()) {
                                session->abort(i);  // abandoned before the session existed
                                return;
                              }
                              if (auto self = weak.lock()) self->mAttempt = std::shared_ptr<TCPSession>(
                                  session->shared_from_this(), session);
                              try {
                                session->open(i, [weak, pending](Internal j, std::future<TCPSession&> opened) {
                                  Opened(j, weak, pending, std::move(opened));
                                });
                              } catch (...) {
                                pending->complete(i, Failed<TCPSession&>(std::current_exception()));
                              }
                            });
  }

  static void Opened(Internal in, const std::weak_ptr<Impl>& weak, const std::shared_ptr<PendingConnect>& pending,
                     std::future<TCPSession&> opened) {
    TCPSession* session = nullptr;
    try {
      session = &opened.get();
    } catch (...) {
      if (auto self = weak.lock()) self->mAttempt.reset();
      pending->complete(in, Failed<TCPSession&>(std::current_exception()));
      return;
    }
    auto self = weak.lock();
    if (!self || pending->done()) {
      // Nobody waits for this connection any more: it must not stay open unnoticed.
      session->abort(in);
      return;
    }
    self->mAttempt.reset();
    session->setDataSource(in, self.get());
    {
      std::lock_guard<std::mutex> lock(self->mSessionMutex);
      self->mTCPSession = std::shared_ptr<TCPSession>(session->shared_from_this(), session);
    }
    self->markEndIfShutDown(in, *session);
    pending->complete(in, MakeReadyReferenceFuture(*session));
  }

  // Stack thread: the end of data once nothing is queued after shutdown().
  void markEndIfShutDown(Internal in, TCPSession& session) {
    if (!mShutdown.load() || mEndOfData) return;
    {
      std::lock_guard<std::mutex> lock(mTxMutex);
      if (!mTxBuffer.empty()) return;
    }
    mEndOfData = true;
    session.flush(in);
  }

  // Stack thread: the waiter of a running attempt hears TCPConnectionAborted; the attempt's
  // connection goes with a reset.
  void abandonAttempt(Internal in) {
    if (mConnecting && !mConnecting->done()) {
      mConnecting->complete(in, Failed<TCPSession&>(std::make_exception_ptr(TCPConnectionAborted())));
      if (mAttempt) mAttempt->abort(in);
    }
    mAttempt.reset();
  }

  // Stack thread: abandons a running attempt and a waiting reader (both hear
  // TCPConnectionAborted); then closes the session as close() does.
  void teardown(Internal in) {
    abandonAttempt(in);
    if (auto session = liveSession()) {
      session->close(in);
      session->setDataSource(in, nullptr);
    }
    failReader(in, std::make_exception_ptr(TCPConnectionAborted()));
  }

  // ---- reader
  ReadCallback takeReader() {
    std::lock_guard<std::mutex> lock(mRxMutex);
    ReadCallback reader;
    reader.swap(mReadCallback);
    return reader;
  }
  void failReader(Internal in, std::exception_ptr error) {
    ReadCallback reader = takeReader();
    if (reader) reader(in, Failed<std::string>(std::move(error)));
  }

  // Stack thread: serves, parks or refuses one reader.
  void registerReader(Internal in, ReadCallback callback) {
    std::future<std::string> answer;
    {
      std::lock_guard<std::mutex> lock(mRxMutex);
      if (mReadCallback) {
        answer = Failed<std::string>(std::make_exception_ptr(std::runtime_error("Read callback already registered.")));
      } else if (!mRxBuffer.empty()) {
        std::string data;
        data.swap(mRxBuffer);
        answer = MakeReadyFuture(std::move(data));
      } else if (mFinReceived.load()) {
        // Nothing more can come.
        answer = MakeReadyFuture(std::string());
      } else {
        mReadCallback = std::move(callback);
        return;
      }
    }
    const bool drained = answer.valid();
    callback(in, std::move(answer));
    if (drained) openWindow(in);
  }

  // Stack thread: tells the peer of the room that reading made.
  void openWindow(Internal in) {
    if (auto session = liveSession()) session->sendWindowUpdate(in);
  }

  ProtocolStack& stack() const { return mStack; }

  TCPProtocol& mProtocol;
  // Kept apart from the layer: the stack outlives it when its port goes.
  ProtocolStack& mStack;
  mutable std::mutex mSessionMutex;
  std::weak_ptr<TCPSession> mTCPSession;
  SendQueue mTxBuffer;
  mutable std::mutex mTxMutex;
  // Stack thread only: the pieces that the last read emptied, released outside the lock.
  std::vector<std::string> mSpent;
  std::string mRxBuffer;
  ReadCallback mReadCallback;
  mutable std::mutex mRxMutex;
  std::atomic<bool> mShutdown{false};
  std::atomic<bool> mFinReceived{false};
  // Stack thread only: the attempt in progress and its session before establishment.
  std::shared_ptr<PendingConnect> mConnecting;
  std::shared_ptr<TCPSession> mAttempt;
};

TCPClientSocket::TCPClientSocket(TCPProtocol& protocol) : mImpl(std::make_shared<Impl>(protocol)) {}

TCPClientSocket::~TCPClientSocket() {
  std::shared_ptr<Impl> impl = mImpl;
  try {
    impl->stack().getScheduler().do_dispatch([impl](Internal in) { impl->teardown(in); }).get();
  } catch (...) {
    // A stopped stack runs nothing more: the attempt still connecting and the waiting reader
    // hear of the end here, on the caller's thread.
    if (impl->mConnecting)
      impl->mConnecting->complete(Internal(), Failed<TCPSession&>(std::make_exception_ptr(Scheduler::Stopped())));
    ReadCallback reader = impl->takeReader();
    if (reader) reader(Internal(), Failed<std::string>(std::make_exception_ptr(TCPConnectionAborted())));
  }
  // The last reference goes on the stack thread, after any task that still holds one.
  try {
    impl->stack().getScheduler().do_dispatch([impl](Internal) {});
  } catch (...) {
  }
}

void TCPClientSocket::connect(External, const IPAddress& remote, std::uint16_t remotePort) {
  connect(External(), remote, remotePort, 0);
}

void TCPClientSocket::connect(External, const IPAddress& remote, std::uint16_t remotePort, std::uint16_t localPort) {
  if (mImpl->liveSession()) {
    FV_LOG(WARNING) << "TCPClientSocket:40: throw TCPAlreadyConnected";
    throw TCPAlreadyConnected();
  }
  auto promise = std::make_shared<std::promise<void>>();
  std::future<void> done = promise->get_future();
  std::shared_ptr<Impl> impl = mImpl;
  const Scheduler& scheduler = impl->stack().getScheduler();
  if (scheduler.stopped()) throw Scheduler::Stopped();
  scheduler.do_dispatch([impl, remote, remotePort, localPort, promise](Internal in) {
    impl->connectAsync(in, remote, remotePort, localPort, [promise](Internal, std::future<TCPSession&> outcome) {
      try {
        outcome.get();
        promise->set_value();
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
  });
  done.get();
}

void TCPClientSocket::connect_async(Internal in, const IPAddress& remote, std::uint16_t remotePort,
                                    std::uint16_t localPort, ConnectCallback callback) {
  mImpl->connectAsync(in, remote, remotePort, localPort, std::move(callback));
}

std::size_t TCPClientSocket::write(const std::uint8_t* data, std::size_t length) {
  return mImpl->queueForSending(length, [&](SendQueue& queue) { queue.append(data, length); });
}

std::size_t TCPClientSocket::write(const char* data, std::size_t length) {
  return write(reinterpret_cast<const std::uint8_t*>(data), length);
}

std::size_t TCPClientSocket::write(const char* text) { return write(text, std::char_traits<char>::length(text)); }

std::size_t TCPClientSocket::write(const std::string& data) { return write(data.data(), data.size()); }

std::size_t TCPClientSocket::write(std::string&& data) {
  const std::size_t length = data.size();
  return mImpl->queueForSending(length, [&](SendQueue& queue) { queue.append(std::move(data)); });
}

std::string TCPClientSocket::read_some() {
  std::string data;
  {
    std::lock_guard<std::mutex> lock(mImpl->mRxMutex);
    data.swap(mImpl->mRxBuffer);
  }
  if (!data.empty()) {
    // The window reopens only from the stack thread.
    std::shared_ptr<Impl> impl = mImpl;
    try {
      impl->stack().getScheduler().do_dispatch([impl](Internal in) { impl->openWindow(in); });
    } catch (...) {
    }
  }
  return data;
}

void TCPClientSocket::receive_async(ReadCallback callback) {
  std::shared_ptr<Impl> impl = mImpl;
  const Scheduler& scheduler = impl->stack().getScheduler();
  if (scheduler.stopped()) throw Scheduler::Stopped();
  scheduler
      .do_dispatch([impl, callback = std::move(callback)](Internal in) mutable {
        impl->registerReader(in, std::move(callback));
      })
      .get();
}

bool TCPClientSocket::isEOF() const {
  if (mImpl->liveSession() && !mImpl->mFinReceived.load()) return false;
  std::lock_guard<std::mutex> lock(mImpl->mRxMutex);
  return mImpl->mRxBuffer.empty();
}

std::shared_ptr<TCPSession> TCPClientSocket::getSession() const { return mImpl->liveSession(); }

TCPConnectionState TCPClientSocket::getConnectionState() const {
  // Read on the stack thread, after the task in hand: the task that takes the peer's FIN
  // answers a waiting Receive before it moves the state on, and a client that heard that
  // answer must find the state the FIN led to.
  std::shared_ptr<Impl> impl = mImpl;
  const auto read = [impl] {
    const auto session = impl->liveSession();
    return session ? session->getConnectionState() : TCPConnectionState::CLOSED;
  };
  try {
    return impl->stack().getScheduler().do_dispatch([read](Internal) { return read(); }).get();
  } catch (const std::exception&) {
    return read();  // a stopped stack moves nothing on any more
  }
}

void TCPClientSocket::shutdown() {
  mImpl->mShutdown.store(true);
  std::shared_ptr<Impl> impl = mImpl;
  if (!impl->liveSession()) return;  // the end is marked at establishment
  try {
    impl->stack().getScheduler().do_dispatch([impl](Internal in) {
      if (auto session = impl->liveSession()) impl->markEndIfShutDown(in, *session);
    });
  } catch (...) {
  }
}

void TCPClientSocket::close() {
  std::shared_ptr<Impl> impl = mImpl;
  const Scheduler& scheduler = impl->stack().getScheduler();
  if (!impl->liveSession()) {
    // An attempt still connecting ends here; its waiter hears TCPConnectionAborted.
    try {
      scheduler.do_dispatch([impl](Internal in) { impl->abandonAttempt(in); }).get();
    } catch (...) {
      // A stopped stack: its destructor answers the attempt.
    }
    return;
  }
  if (scheduler.stopped()) throw Scheduler::Stopped();
  scheduler
      .do_dispatch([impl](Internal in) {
        auto session = impl->liveSession();
        if (!session) return impl->abandonAttempt(in);
        if (session->isReset()) throw TCPConnectionResetByPeer();
        session->close(in);
        session->setDataSource(in, nullptr);
      })
      .get();
}

}  // namespace Stack
}  // namespace Calverin
