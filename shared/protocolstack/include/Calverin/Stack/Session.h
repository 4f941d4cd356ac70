#pragma once

#include <Calverin/Stack/Function.h>
#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/Internal.h>

#include <boost/function.hpp>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace Calverin {
namespace Stack {

class Packet;
class ProtocolStack;

// One conversation of one layer. Sessions form a tree mirroring the layers:
// each sits on one lower-layer session (the bottom session on itself), through
// which it sends, and knows the sessions directly above it. Closing goes higher
// layers first, then the session's own close work, then the lower session if
// nothing else uses it. Always owned by a std::shared_ptr.
class Session : public std::enable_shared_from_this<Session> {
 public:
  enum class Status : std::uint8_t { Initial = 0, Closing = 1, Closed = 2 };

  using PushFunction = boost::function<void(Internal, Packet&)>;
  using CloseCallback = Function<void(Internal)>;
  // The layer's own close work; it must call the completion once, on the stack thread.
  using CloseFunction = Function<void(Internal, Function<void(Internal)>)>;
  using TimePoint = std::chrono::steady_clock::time_point;

  // Stack thread only. Pass the session itself as `lower` for the bottom session.
  Session(Internal internal, ProtocolStack& stack, Session& lower, const std::type_info* type,
          PushFunction push, const CloseFunction& close, std::uint16_t headerLength);

  // The form concrete sessions use: sending calls self.do_push(Internal, Packet&),
  // closing calls self.do_close(Internal, Function<void(Internal)>).
  template <typename T>
  Session(Internal internal, ProtocolStack& stack, T& self, Session& lower, std::uint16_t headerLength)
      : Session(internal, stack, lower, &typeid(T),
                PushFunction([&self](Internal in, Packet& packet) { self.do_push(in, packet); }),
                CloseFunction([&self](Internal in, Function<void(Internal)> done) { self.do_close(in, done); }),
                headerLength) {}

  // Leaves the lower session's set and detaches the sessions above, so that
  // neither side keeps a pointer to a destroyed session.
  ~Session();

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::type_info* getTypeInfo() const;
  // The concrete class name without namespaces, e.g. "IPv4Session".
  std::string getTypeName() const;
  // The largest payload one frame sent through this session can carry.
  int getMDL(Internal) const;
  Session* getLowerLayerSession() const { return mLowerLayerSession; }
  ProtocolStack& getStack() const { return *mStack; }
  Status getStatus() const { return mStatus; }

  // Sends through this session's push function.
  void push(Internal internal, Packet& packet) { mPushFunction(internal, packet); }

  // Higher-layer sessions (stack thread only).
  void addHigherLayerSession(Session& session);
  void removeHigherLayerSession(Session& session);
  bool hasHLS() const;
  std::size_t getHLSCount() const;

  // Closing (stack thread only, except close(External)).
  void setCloseFunction(const CloseFunction& close);
  void close(Internal internal);
  void close(Internal internal, CloseCallback callback) noexcept;
  void close_if_unused(Internal internal);
  void push_and_close(Internal internal, Packet& packet);
  // Any thread; ready once the close has completed (at once for a stopped stack).
  std::future<void> close(External);

  // Work addressed to this session (any thread); throws Scheduler::Stopped on a
  // stopped stack. Runs only if the session still exists when the task runs.
  void dispatchImpl(Function<void(Internal)> f) const;
  // As dispatchImpl, at or after `when`, and only while the session is not Closed.
  void scheduleImpl(Function<void(Internal)> f, TimePoint when) const;

  template <typename F>
  auto dispatch(F&& f) const {
    auto [task, future] = Wrap(std::forward<F>(f));
    dispatchImpl(std::move(task));
    return std::move(future);
  }

  template <typename F>
  auto schedule_at(F&& f, TimePoint when) const {
    auto [task, future] = Wrap(std::forward<F>(f));
    scheduleImpl(std::move(task), when);
    return std::move(future);
  }

  Session* mLowerLayerSession;
  ProtocolStack* mStack;
  PushFunction mPushFunction;
  // This session's header plus those of every session below it.
  std::uint16_t mHeaderLength;
  Status mStatus;

 private:
  struct Impl;

  template <typename F>
  static auto Wrap(F&& f) {
    using Callable = std::decay_t<F>;
    using Result = std::invoke_result_t<Callable&, Internal>;
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> future = promise->get_future();
    Function<void(Internal)> task = [promise, callable = Callable(std::forward<F>(f))](Internal in) mutable {
      SetPromise(*promise, callable, in);
    };
    return std::make_pair(std::move(task), std::move(future));
  }

  void close_impl(const std::shared_ptr<Session>& self, const CloseCallback& callback);
  static void complete_close(const std::weak_ptr<Session>& weak, const CloseCallback& callback, Internal internal);

  std::unique_ptr<Impl> mImpl;
};

// "Initial", "Closing", "Closed", or "Invalid" for any other value.
std::ostream& operator<<(std::ostream& os, Session::Status status);

// True only for the port's bottom session (the L1Protocol).
bool IsL1Session(const Session& session);

}  // namespace Stack
}  // namespace Calverin
