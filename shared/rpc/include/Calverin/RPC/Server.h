#pragma once

#include <Calverin/RPC/ClientSession.h>
#include <Calverin/RPC/CommandSignature.h>
#include <Calverin/RPC/CommandTraits.h>
#include <Calverin/RPC/Pack.h>
#include <Calverin/RPC/RecursiveAttribute.h>
#include <Calverin/RPC/TimerTickListener.h>

#include <sched.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <utility>

// Only the event loop's name: most users of the server never touch the loop, and its header
// is among the heaviest a source of the port server or the daemon would parse.
namespace boost {
namespace asio {
class io_context;
}  // namespace asio
}  // namespace boost

namespace Calverin {
namespace RPC {

namespace Detail {

// The completion that the server hands to every command: the timing line, then the reply
// (the result, or the error that the exception mapper makes of a failure). Commands call it
// with a future; one whose result is there at once hands it over with complete(), which
// needs no future (setting a promise costs a system call).
class ReplyStep {
 public:
  ReplyStep(std::function<void()> mapper, std::string name, std::function<void(std::string)> reply);

  void operator()(std::future<RecursiveAttribute> future) const;
  void complete(RecursiveAttribute result) const;

 private:
  void logTime() const;

  std::function<void()> mMapper;
  std::string mName;
  std::chrono::system_clock::time_point mStarted;
  std::function<void(std::string)> mReply;
};

}  // namespace Detail

// The RPC server: event loop, command registry, client sessions, exception
// mapper and the 100 ms tick. Everything runs on the thread that calls listen
// (the RPC thread) unless said otherwise.
class Server {
 public:
  using Done = std::function<void(std::future<RecursiveAttribute>)>;
  // Calls `done` exactly once (now or later, from any thread), or throws and never calls it.
  using Handler = std::function<void(ClientSession&, RecursiveAttribute, Done)>;

  Server();
  ~Server();

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Throws std::logic_error for a name that is taken or an empty handler. The signature
  // describes the command's argument and reply kinds (empty: not known).
  void registerCommandImpl(const std::string& name, Handler&& handler, CommandSignature signature = {});

  // Every registered command by name, with what its registration states about its kinds
  // (the command reference is made from it; clients see only the names).
  std::map<std::string, CommandSignature> getCommandSignatures() const;

  // Registers a function of (ClientSession&, arguments...) returning R (or void).
  template <typename C, typename F, typename R, bool NoArguments>
  void do_register(const std::string& name, F function, Detail::ArgumentTypeIsVoid<NoArguments>,
                   Detail::ResultTypeTag<R>);

  // Registers a function of (ClientSession&, const std::function<void(std::future<R>)>&,
  // arguments...) that calls the completion once, later, from any thread.
  template <typename C, typename F, typename R, bool NoArguments>
  void do_register_async(const std::string& name, F function, Detail::ArgumentTypeIsVoid<NoArguments>,
                         Detail::ResultTypeTag<R>);

  // Called inside a catch-all handler; must throw an RPC::Exception. Set before listen.
  void setExceptionMapper(const std::function<void()>& mapper);

  // The bytes that all connections together may hold in messages not yet received whole
  // (default 256 MiB); a connection whose message would exceed it is closed. Takes effect
  // with the next listen.
  void setReceiveBudget(std::size_t bytes);

  // The processors of the threads that decode large batches of requests and write their
  // replies (default: those of the thread that made the server). Set before listen; an empty
  // set changes nothing.
  void setBatchThreadAffinity(const cpu_set_t& processors);

  // Serves on 0.0.0.0:port until stop(), after an INFO line naming the port; throws
  // boost::system::system_error ("bind: Address already in use (TCP port 9002)": the step
  // "open", "set_option", "bind" or "listen", the reason, the port) when it cannot be served.
  void listen(unsigned short port);
  // Runs every client session's clean-ups and stops the event loop (RPC thread).
  void stop();
  bool is_running() const;
  std::size_t getNumberOfSessions() const;

  // Queues a task for the RPC thread; callable from any thread.
  void post_task(const std::function<void()>& task);

  void addGlobalTimerTickListener(TimerTickListener& listener);
  void removeGlobalTimerTickListener(TimerTickListener& listener);

  // The event loop, for what must run on the RPC thread (signal handling).
  boost::asio::io_context& getIOContext();

 private:
  template <typename F, typename Tuple, std::size_t... I>
  static decltype(auto) Invoke(F& function, ClientSession& session, Tuple& args, std::index_sequence<I...>) {
    return function(session, std::move(std::get<I>(args))...);
  }
  template <typename F, typename Completion, typename Tuple, std::size_t... I>
  static void InvokeAsync(F& function, ClientSession& session, const Completion& completion, Tuple& args,
                          std::index_sequence<I...>) {
    function(session, completion, std::move(std::get<I>(args))...);
  }

  class Impl;
  std::unique_ptr<Impl> mImpl;
};

// Queues a task on the server's RPC thread (see Server::post_task).
void PostTask(Server& server, const std::function<void()>& task);

template <typename C, typename F, typename R, bool NoArguments>
void Server::do_register(const std::string& name, F function, Detail::ArgumentTypeIsVoid<NoArguments>,
                         Detail::ResultTypeTag<R>) {
  using Parameters = typename Detail::CallableTraits<F>::Parameters;
  using Arguments = typename Detail::ArgumentTuple<1, Parameters>::type;
  const CommandSignature signature{&Detail::DescribeArguments<Arguments, NoArguments>, &Detail::DescribeResult<R>,
                                   false};
  registerCommandImpl(name, [function](ClientSession& session, RecursiveAttribute tree, Done done) mutable {
    Arguments args{};
    if constexpr (!NoArguments) args = Extract<Arguments>(std::move(tree));
    const auto indices = std::make_index_sequence<std::tuple_size<Arguments>::value>();
    RecursiveAttribute result;
    if constexpr (std::is_void<R>::value) {
      Invoke(function, session, args, indices);
    } else {
      result = Pack(static_cast<R>(Invoke(function, session, args, indices)));
    }
    if (const auto* step = done.template target<Detail::ReplyStep>()) {
      step->complete(std::move(result));
    } else {
      done(Detail::MakeReadyFuture(std::move(result)));
    }
  }, signature);
}

template <typename C, typename F, typename R, bool NoArguments>
void Server::do_register_async(const std::string& name, F function, Detail::ArgumentTypeIsVoid<NoArguments>,
                               Detail::ResultTypeTag<R>) {
  using Parameters = typename Detail::CallableTraits<F>::Parameters;
  using Arguments = typename Detail::ArgumentTuple<2, Parameters>::type;
  const CommandSignature signature{&Detail::DescribeArguments<Arguments, NoArguments>, &Detail::DescribeResult<R>,
                                   true};
  registerCommandImpl(name, [function](ClientSession& session, RecursiveAttribute tree, Done done) mutable {
    Arguments args{};
    if constexpr (!NoArguments) args = Extract<Arguments>(std::move(tree));
    const std::function<void(std::future<R>)> completion = [done](std::future<R> future) {
      std::future<RecursiveAttribute> reply;
      try {
        if constexpr (std::is_void<R>::value) {
          future.get();
          reply = Detail::MakeReadyFuture(RecursiveAttribute());
        } else {
          reply = Detail::MakeReadyFuture(Pack(future.get()));
        }
      } catch (...) {
        reply = Detail::MakeExceptionalFuture<RecursiveAttribute>(std::current_exception());
      }
      done(std::move(reply));
    };
    InvokeAsync(function, session, completion, args, std::make_index_sequence<std::tuple_size<Arguments>::value>());
  }, signature);
}

}  // namespace RPC
}  // namespace Calverin
