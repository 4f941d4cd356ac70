#include <Calverin/RPC/Server.h>

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/RPC/Exception.h>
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
#include <iostream>
#include <map>
#include <stdexcept>
#include <unordered_set>

namespace Calverin {
namespace RPC {

using MessageProtocol::AbstractMessageSession;
using MessageProtocol::MessageServer;

namespace {

constexpr std::chrono::milliseconds TickInterval(100);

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

}  // namespace

class Server::Impl : public AbstractMessageSession::MessageHandler {
 public:
  explicit Impl(Server& owner) : mOwner(owner), mTimer(mIo) {}

  ~Impl() override {
    boost::system::error_code ignored;
    mTimer.cancel(ignored);
    mMessageServer.reset();
    mSessions.clear();
  }

  void handleRequest(AbstractMessageSession& session, const std::string& body,
                     std::function<void(std::string)> reply) override {
    if (!mMapper) Fatal("Exception mapper not set");
    try {
      TypeErasedCommand command;
      std::tuple<std::string, RecursiveAttribute> request;
      Unpack(Deserialize(body), request);
      command.mName = std::move(std::get<0>(request));
      command.mArguments = std::move(std::get<1>(request));
      doHandleMessage(session, command, reply);
    } catch (...) {
      sendError(reply);
    }
  }

  void notifySessionClosed(AbstractMessageSession& session) override {
    auto found = mSessions.find(&session);
    if (found == mSessions.end()) return;
    std::shared_ptr<ClientSession> client = found->second;
    mSessions.erase(found);
    client->cleanup();
  }

  void notifySessionCreated(AbstractMessageSession& session) override {
    mSessions.emplace(&session, std::make_shared<ClientSession>());
  }

  void registerCommandImpl(const std::string& name, Handler&& handler) {
    FV_LOG(TRACE) << "Register RPC Command: " << name;
    if (mCommands.count(name)) {
      FV_LOG(ERROR) << "RPC Command already registered: " << name;
      throw std::logic_error("Command already registered: " + name);
    }
    if (!handler) throw std::logic_error("Invalid ExecuteFunction.");
    mCommands.emplace(name, std::move(handler));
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
    auto endpoint = std::make_unique<MessageServer>(mIo, *this, mReceiveBudget);
    tcp::acceptor& acceptor = endpoint->acceptor();
    boost::system::error_code error;
    acceptor.open(tcp::v4(), error);
    if (error) throw boost::system::system_error(error, "open");
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (error) throw boost::system::system_error(error, "set_option");
    acceptor.bind(tcp::endpoint(boost::asio::ip::address_v4::any(), port), error);
    if (error) throw boost::system::system_error(error, "bind");
    acceptor.listen(128, error);
    if (error) throw boost::system::system_error(error, "listen");
    endpoint->start_accept();
    // Kept until the loop has returned so that a stop inside the loop does not
    // destroy what the running handler uses.
    mServing = std::move(endpoint);
    if (mIo.stopped()) mIo.restart();
    mIo.run();
    mMessageServer = std::move(mServing);
  }

  void stop() {
    for (const auto& entry : mSessions) entry.second->cleanup();
    mSessions.clear();
    if (mIo.stopped()) return;
    mIo.stop();
    mMessageServer.reset();
  }

  Server& mOwner;
  boost::asio::io_context mIo;
  boost::asio::steady_timer mTimer;
  std::unique_ptr<MessageServer> mMessageServer;
  // The endpoint of the listen that is running.
  std::unique_ptr<MessageServer> mServing;
  std::map<std::string, Handler> mCommands;
  std::map<AbstractMessageSession*, std::shared_ptr<ClientSession>> mSessions;
  std::function<void()> mMapper;
  std::size_t mReceiveBudget = MessageProtocol::ReceiveBudget::DefaultLimit;
  std::unordered_set<TimerTickListener*> mGlobalListeners;

 private:
  void sendError(const std::function<void(std::string)>& reply) {
    std::string error = MapCurrentException(mMapper);
    try {
      reply(std::move(error));
    } catch (const std::exception& e) {
      FV_LOG(ERROR) << "RPC: cannot send error reply: " << e.what();
    }
  }

  void doHandleMessage(AbstractMessageSession& session, const TypeErasedCommand& command,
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
    const auto started = std::chrono::system_clock::now();
    // Copies only: done may run on another thread after this request is forgotten.
    std::function<void()> mapper = mMapper;
    std::string name = command.mName;
    Done done = [mapper, name, started, reply](std::future<RecursiveAttribute> future) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::system_clock::now() - started);
      FV_LOG(INFO) << "RPC: " << name << " " << elapsed.count() << " us";
      try {
        RecursiveAttribute result = future.get();
        reply(Serialize(Pack(std::make_tuple(static_cast<int>(ResultCode::RESULT), std::move(result)))));
      } catch (...) {
        std::string error = MapCurrentException(mapper);
        try {
          reply(std::move(error));
        } catch (const std::exception& e) {
          FV_LOG(ERROR) << "RPC: cannot send error reply: " << e.what();
        }
      }
    };
    handler->second(*client->second, command.mArguments, std::move(done));
  }
};

Server::Server() : mImpl(std::make_unique<Impl>(*this)) {
  mImpl->startTimer();
  do_register<Detail::GetCommands>(
      "RPC.Server.GetCommands", [this](ClientSession&) { return mImpl->commandNames(); },
      Detail::ArgumentTypeIsVoid<true>(), Detail::ResultTypeTag<std::vector<std::string>>());
}

Server::~Server() = default;

void Server::registerCommandImpl(const std::string& name, Handler&& handler) {
  mImpl->registerCommandImpl(name, std::move(handler));
}

void Server::setExceptionMapper(const std::function<void()>& mapper) { mImpl->mMapper = mapper; }

void Server::setReceiveBudget(std::size_t bytes) { mImpl->mReceiveBudget = bytes; }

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
