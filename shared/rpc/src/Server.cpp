#include <Calverin/RPC/Server.h>

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Logging/Logger.h>
#include <Calverin/RPC/Exception.h>
#include <Calverin/RPC/MessageProtocol/BatchThreads.h>
#include <Calverin/RPC/MessageProtocol/MessageServer.h>
#include <Calverin/RPC/ResultCode.h>
#include <Calverin/RPC/Serialization.h>
#include <Calverin/RPC/TypeErasedCommand.h>
#include <Calverin/RPC/UnknownCommand.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>

namespace Calverin {
namespace RPC {

using MessageProtocol::AbstractMessageSession;
using MessageProtocol::MessageServer;

namespace {

constexpr std::chrono::milliseconds TickInterval(100);

// A failed step of serving a port: the step and the system's reason ("bind: Address already in
// use"), then the port it was for.
class PortError : public boost::system::system_error {
 public:
  PortError(const boost::system::error_code& error, const char* step, unsigned short port)
      : boost::system::system_error(error, step),
        mText(std::string(boost::system::system_error::what()) + " (TCP port " + std::to_string(port) + ")") {}
  const char* what() const noexcept override { return mText.c_str(); }

 private:
  std::string mText;
};

[[noreturn]] void Fatal(const char* message) {
  FV_LOG(CRITICAL) << message;
  std::cerr << message << std::endl;
  std::abort();
}

// Serialized error reply of the exception being handled, through the mapper.
std::string MapCurrentException(const std::function<void()>& mapper) {
  try {
    mapper();
  } catch (const Exception& error) {
    return Serialize(Pack(std::make_tuple(static_cast<int>(ResultCode::ERROR), error.getDetails())));
  } catch (...) {
    Fatal("Exception mapper did not throw RPC::Exception");
  }
  Fatal("Exception mapper must rethrow RPC exception.");
}

// Sends the error reply of the exception being handled.
void SendCurrentError(const std::function<void()>& mapper, const std::function<void(std::string)>& reply) {
  std::string error = MapCurrentException(mapper);
  try {
    reply(std::move(error));
  } catch (const std::exception& e) {
    FV_LOG(ERROR) << "RPC: cannot send error reply: " << e.what();
  }
}

std::string ResultReply(RecursiveAttribute result) {
  return Serialize(Pack(std::make_tuple(static_cast<int>(ResultCode::RESULT), std::move(result))));
}

// A request decoded on a batch thread: the command, or why it could not be decoded.
struct DecodedRequest : AbstractMessageSession::MessageHandler::PreparedRequest {
  TypeErasedCommand command;
  std::exception_ptr error;
};

void Decode(std::string_view body, TypeErasedCommand& command) {
  std::tuple<std::string, RecursiveAttribute> request;
  RecursiveAttribute tree;
  Deserialize(body.data(), body.size(), tree);
  // The arguments are then the only holder of their nodes: a long string moves on to its command.
  Unpack(std::move(tree), request);
  command.mName = std::move(std::get<0>(request));
  command.mArguments = std::move(std::get<1>(request));
}

}  // namespace

class Server::Impl : public AbstractMessageSession::MessageHandler {
 public:
  explicit Impl(Server& owner) : mOwner(owner), mTimer(mIo) {}

  ~Impl() override {
    // Nothing of a batch runs any more while the connections go.
    mBatchThreads.stop();
    boost::system::error_code ignored;
    mTimer.cancel(ignored);
    mMessageServer.reset();
    mSessions.clear();
  }

  void handleRequest(AbstractMessageSession& session, std::string_view body,
                     std::function<void(std::string)> reply) override {
    if (!mMapper) Fatal("Exception mapper not set");
    try {
      TypeErasedCommand command;
      Decode(body, command);
      doHandleMessage(session, command, reply);
    } catch (...) {
      SendCurrentError(mMapper, reply);
    }
  }

  // Decoding needs nothing of the server: it runs on a batch thread.
  std::unique_ptr<PreparedRequest> prepareRequest(std::string_view body) const override {
    auto decoded = std::make_unique<DecodedRequest>();
    try {
      Decode(body, decoded->command);
    } catch (...) {
      decoded->error = std::current_exception();
    }
    return decoded;
  }

  void handlePreparedRequest(AbstractMessageSession& session, std::string_view body,
                             std::unique_ptr<PreparedRequest> prepared, std::function<void(std::string)> reply) override {
    auto* decoded = dynamic_cast<DecodedRequest*>(prepared.get());
    if (!decoded) {
      handleRequest(session, body, std::move(reply));
      return;
    }
    if (!mMapper) Fatal("Exception mapper not set");
    try {
      if (decoded->error) std::rethrow_exception(decoded->error);
      doHandleMessage(session, decoded->command, reply);
    } catch (...) {
      SendCurrentError(mMapper, reply);
    }
  }

  // The session leaves the count at once; its clean-ups run one per turn of the loop
  // (sessions in the order they closed), so that a client that leaves many ports behind
  // does not hold up the others.
  void notifySessionClosed(AbstractMessageSession& session) override {
    auto found = mSessions.find(&session);
    if (found == mSessions.end()) return;
    std::shared_ptr<ClientSession> client = found->second;
    mSessions.erase(found);
    FV_LOG(TRACE) << "RPC::ClientSession::cleanup";
    mClosing.push_back(std::move(client));
    if (mClosing.size() == 1) postCleanupStep();
  }

  void notifySessionCreated(AbstractMessageSession& session) override {
    mSessions.emplace(&session, std::make_shared<ClientSession>());
  }

  void registerCommandImpl(const std::string& name, Handler&& handler, const CommandSignature& signature) {
    FV_LOG(TRACE) << "Register RPC Command: " << name;
    if (mCommands.count(name)) {
      FV_LOG(ERROR) << "RPC Command already registered: " << name;
      throw std::logic_error("Command already registered: " + name);
    }
    if (!handler) throw std::logic_error("Invalid ExecuteFunction.");
    mCommands.emplace(name, std::move(handler));
    mSignatures.emplace(name, signature);
  }

  std::vector<std::string> commandNames() const {
    std::vector<std::string> names;
    names.reserve(mCommands.size());
    for (const auto& entry : mCommands) names.push_back(entry.first);
    return names;
  }

  void startTimer() {
    mTimer.expires_after(TickInterval);
    mTimer.async_wait([this](const boost::system::error_code& error) {
      if (error) return;
      for (const auto& entry : mSessions) entry.second->tick();
      for (TimerTickListener* listener : mGlobalListeners) listener->onTimerTick();
      startTimer();
    });
  }

  void listen(unsigned short port) {
    using boost::asio::ip::tcp;
    auto endpoint = std::make_unique<MessageServer>(mIo, *this, mReceiveBudget, &mBatchThreads);
    tcp::acceptor& acceptor = endpoint->acceptor();
    boost::system::error_code error;
    acceptor.open(tcp::v4(), error);
    if (error) throw PortError(error, "open", port);
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (error) throw PortError(error, "set_option", port);
    acceptor.bind(tcp::endpoint(boost::asio::ip::address_v4::any(), port), error);
    if (error) throw PortError(error, "bind", port);
    acceptor.listen(128, error);
    if (error) throw PortError(error, "listen", port);
    endpoint->start_accept();
    FV_LOG(INFO) << "Serving RPC clients on TCP port " << port;
    // Kept until the loop has returned so that a stop inside the loop does not
    // destroy what the running handler uses.
    mServing = std::move(endpoint);
    if (mIo.stopped()) mIo.restart();
    mIo.run();
    mMessageServer = std::move(mServing);
  }

  void stop() {
    // Sessions still cleaning up finish first: they closed before the others.
    while (!mClosing.empty()) {
      std::shared_ptr<ClientSession> closing = std::move(mClosing.front());
      mClosing.pop_front();
      while (closing->cleanupNext()) {
      }
      FV_LOG(TRACE) << "RPC::ClientSession::cleanup finished";
    }
    for (const auto& entry : mSessions) entry.second->cleanup();
    mSessions.clear();
    if (mIo.stopped()) return;
    mIo.stop();
    mMessageServer.reset();
  }

  Server& mOwner;
  boost::asio::io_context mIo;
  // After the loop, so gone before it: the work they hold at the end holds connections,
  // whose sockets belong to the loop.
  MessageProtocol::BatchThreads mBatchThreads;
  boost::asio::steady_timer mTimer;
  std::unique_ptr<MessageServer> mMessageServer;
  // The endpoint of the listen that is running.
  std::unique_ptr<MessageServer> mServing;
  std::map<std::string, Handler> mCommands;
  std::map<std::string, CommandSignature> mSignatures;
  std::map<AbstractMessageSession*, std::shared_ptr<ClientSession>> mSessions;
  // Closed sessions whose clean-ups have not all run yet, oldest first.
  std::deque<std::shared_ptr<ClientSession>> mClosing;
  std::function<void()> mMapper;
  std::size_t mReceiveBudget = MessageProtocol::ReceiveBudget::DefaultLimit;
  std::unordered_set<TimerTickListener*> mGlobalListeners;

 private:
  void postCleanupStep() {
    boost::asio::post(mIo, [this] {
      if (mClosing.empty()) return;  // stop() ran them meanwhile
      if (!mClosing.front()->cleanupNext()) {
        FV_LOG(TRACE) << "RPC::ClientSession::cleanup finished";
        mClosing.pop_front();
      }
      if (!mClosing.empty()) postCleanupStep();
    });
  }

  void doHandleMessage(AbstractMessageSession& session, TypeErasedCommand& command,
                       const std::function<void(std::string)>& reply) {
    auto handler = mCommands.find(command.mName);
    if (handler == mCommands.end()) throw UnknownCommand(command.mName);
    auto client = mSessions.find(&session);
    if (client == mSessions.end()) {
      // Stopped, or the session already ended: read no more from this client.
      boost::system::error_code error;
      session.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_receive, error);
      if (error) throw boost::system::system_error(error, "shutdown");
      return;
    }
    // Copies only: done may run on another thread after this request is forgotten.
    Done done = Detail::ReplyStep(mMapper, command.mName, reply);
    handler->second(*client->second, std::move(command.mArguments), std::move(done));
  }
};

namespace Detail {

ReplyStep::ReplyStep(std::function<void()> mapper, std::string name, std::function<void(std::string)> reply)
    : mMapper(std::move(mapper)),
      mName(std::move(name)),
      mStarted(std::chrono::system_clock::now()),
      mReply(std::move(reply)) {}

// Written once per command: the text is put together without a stream, which would cost
// more than many a command.
void ReplyStep::logTime() const {
  if (!Logging::Detail::IsAllowed(Logging::INFO)) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now() - mStarted);
  std::string text;
  text.reserve(mName.size() + 32);
  text += "RPC: ";
  text += mName;
  text += ' ';
  text += std::to_string(elapsed.count());
  text += " us";
  Logging::Logger::Instance().log(Logging::INFO, text);
}

void ReplyStep::operator()(std::future<RecursiveAttribute> future) const {
  logTime();
  try {
    mReply(ResultReply(future.get()));
  } catch (...) {
    SendCurrentError(mMapper, mReply);
  }
}

void ReplyStep::complete(RecursiveAttribute result) const {
  logTime();
  try {
    mReply(ResultReply(std::move(result)));
  } catch (...) {
    SendCurrentError(mMapper, mReply);
  }
}

}  // namespace Detail

Server::Server() : mImpl(std::make_unique<Impl>(*this)) {
  mImpl->startTimer();
  do_register<Detail::GetCommands>(
      "RPC.Server.GetCommands", [this](ClientSession&) { return mImpl->commandNames(); },
      Detail::ArgumentTypeIsVoid<true>(), Detail::ResultTypeTag<std::vector<std::string>>());
}

Server::~Server() = default;

void Server::registerCommandImpl(const std::string& name, Handler&& handler, CommandSignature signature) {
  mImpl->registerCommandImpl(name, std::move(handler), signature);
}

std::map<std::string, CommandSignature> Server::getCommandSignatures() const { return mImpl->mSignatures; }

void Server::setExceptionMapper(const std::function<void()>& mapper) { mImpl->mMapper = mapper; }

void Server::setReceiveBudget(std::size_t bytes) { mImpl->mReceiveBudget = bytes; }

void Server::setBatchThreadAffinity(const cpu_set_t& processors) { mImpl->mBatchThreads.setAffinity(processors); }

void Server::listen(unsigned short port) { mImpl->listen(port); }

void Server::stop() { mImpl->stop(); }

bool Server::is_running() const { return !mImpl->mIo.stopped(); }

std::size_t Server::getNumberOfSessions() const { return mImpl->mSessions.size(); }

void Server::post_task(const std::function<void()>& task) { boost::asio::post(mImpl->mIo, task); }

void Server::addGlobalTimerTickListener(TimerTickListener& listener) { mImpl->mGlobalListeners.insert(&listener); }

void Server::removeGlobalTimerTickListener(TimerTickListener& listener) {
  mImpl->mGlobalListeners.erase(&listener);
}

boost::asio::io_context& Server::getIOContext() { return mImpl->mIo; }

void PostTask(Server& server, const std::function<void()>& task) { server.post_task(task); }

}  // namespace RPC
}  // namespace Calverin
