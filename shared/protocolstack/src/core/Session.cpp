/*
 * Sessions form layers: each registers with the session below it (a bottom session is its own
 * lower layer) and adds its header length to that session's, so a session's set of higher sessions
 * links it to the layers above. Closing first goes up, then back down. A session with higher
 * sessions closes them first and waits. One with none runs its close function, whose completion
 * unregisters it from its lower session, marks it Closed and runs every callback queued meanwhile.
 * It then closes the lower session if nothing else sits on it and it has close work. Tasks for a
 * session go to the stack's scheduler and are dropped once the session is gone.
 */
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Demangle.h>
#include <Calverin/Stack/L1Protocol.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/Session.h>

#include <unordered_set>
#include <vector>

namespace Calverin {
namespace Stack {

// Per-session state; mCloseCallbacks holds the callbacks of close requests that came while the
// session was Closing or still had higher sessions.
struct Session::Impl {
  const std::type_info* mTypeInfo;
  CloseFunction mCloseFunction;
  std::unordered_set<Session*> mHigherLayerSessions;
  std::vector<CloseCallback> mCloseCallbacks;
  // The session whose set holds this one, so the destructor knows whether it may
  // (and must) leave it.
  Session* mRegisteredWith = nullptr;
};

// Passing the session itself as `lower` makes it a bottom layer: its header length is 0 and it
// registers nowhere. Otherwise lengths add up, e.g. a lower length of 14 and an own length of 20
// give 34.
Session::Session(Internal, ProtocolStack& stack, Session& lower, const std::type_info* type, PushFunction push,
                 const CloseFunction& close, std::uint16_t headerLength)
    : mLowerLayerSession(&lower),
      mStack(&stack),
      mPushFunction(std::move(push)),
      mHeaderLength(&lower == this ? 0 : static_cast<std::uint16_t>(headerLength + lower.mHeaderLength)),
      mStatus(Status::Initial),
      mImpl(new Impl{type, close, {}, {}, nullptr}) {
  if (&lower != this) lower.addHigherLayerSession(*this);
}

// Leaves its lower session's set, then detaches each higher session so that none points back at
// this one.
Session::~Session() {
  if (mImpl->mRegisteredWith) mImpl->mRegisteredWith->removeHigherLayerSession(*this);
  for (Session* higher : mImpl->mHigherLayerSessions) {
    higher->mImpl->mRegisteredWith = nullptr;
    if (higher->mLowerLayerSession == this) higher->mLowerLayerSession = nullptr;
  }
}

const std::type_info* Session::getTypeInfo() const { return mImpl->mTypeInfo; }

std::string Session::getTypeName() const { return Demangle(mImpl->mTypeInfo->name(), WithoutNamespaces); }

// Room left for payload above every header up to this layer: an MDL of 1500 with a header length
// of 34 gives 1466.
int Session::getMDL(Internal) const { return mStack->mMDL - static_cast<int>(mHeaderLength); }

void Session::addHigherLayerSession(Session& session) {
  // A duplicate insert leaves the registration unchanged.
  if (mImpl->mHigherLayerSessions.insert(&session).second) session.mImpl->mRegisteredWith = this;
}

void Session::removeHigherLayerSession(Session& session) {
  // Only a session registered with this one is marked unregistered.
  if (mImpl->mHigherLayerSessions.erase(&session) && session.mImpl->mRegisteredWith == this) {
    session.mImpl->mRegisteredWith = nullptr;
  }
}
bool Session::hasHLS() const { return !mImpl->mHigherLayerSessions.empty(); }
std::size_t Session::getHLSCount() const { return mImpl->mHigherLayerSessions.size(); }

void Session::setCloseFunction(const CloseFunction& close) { mImpl->mCloseFunction = close; }

void Session::close(Internal internal) {
  close(internal, CloseCallback([](Internal) {}));
}

// Wraps the callback so that what it throws is logged, not passed up; what shared_from_this throws
// when no shared_ptr owns the session is logged as well.
void Session::close(Internal, CloseCallback callback) noexcept {
  try {
    const CloseCallback guarded([callback](Internal in) {
      try {
        if (callback) callback(in);
      } catch (const std::exception& e) {
        FV_LOG(ERROR) << "Session::close(Internal, CloseCallback): CloseCallback caught exception: " << e.what();
      }
    });
    close_impl(shared_from_this(), guarded);
  } catch (const std::exception& e) {
    FV_LOG(ERROR) << "Session::close(Internal, CloseCallback): caught exception: " << e.what();
  }
}

void Session::close_impl(const std::shared_ptr<Session>& self, const CloseCallback& callback) {
  const Internal internal;
  // Already closed, or no close work to run: completes at once.
  if (mStatus == Status::Closed || !mImpl->mCloseFunction) {
    callback(internal);
    return;
  }
  // A close is in progress: this callback runs when it completes.
  if (mStatus == Status::Closing) {
    mImpl->mCloseCallbacks.push_back(callback);
    return;
  }
  // A bottom layer has no close work of its own.
  if (mLowerLayerSession == this) {
    mStatus = Status::Closed;
    callback(internal);
    return;
  }
  if (hasHLS()) {
    // Our own close starts when the last of them completes and calls close_if_unused on us.
    mImpl->mCloseCallbacks.push_back(callback);
    std::vector<std::weak_ptr<Session>> higher;
    for (Session* session : mImpl->mHigherLayerSessions) higher.push_back(session->weak_from_this());
    for (const auto& weak : higher)
      if (auto session = weak.lock()) session->close(internal);
    return;
  }
  mStatus = Status::Closing;
  std::weak_ptr<Session> weak = self;
  // The completion holds the session only weakly, so a close function that keeps the completion
  // does not keep the session alive.
  Function<void(Internal)> completion([weak, callback, done = false](Internal in) mutable {
    if (done) return;  // the close work must complete once; a second call changes nothing
    done = true;
    complete_close(weak, callback, in);
  });
  const CloseFunction closeFunction = mImpl->mCloseFunction;  // may be replaced while it runs
  closeFunction(internal, completion);
}

void Session::complete_close(const std::weak_ptr<Session>& weak, const CloseCallback& callback, Internal internal) {
  const std::shared_ptr<Session> self = weak.lock();
  if (!self) {
    FV_LOG(WARNING) << "Session::close: CloseCallback: session no longer exists!";
    return;
  }
  Session* lower = self->mLowerLayerSession;
  std::weak_ptr<Session> lowerAlive;
  // Unregistering first lets the close_if_unused call below find the lower session unused.
  if (lower && lower != self.get()) {
    lower->removeHigherLayerSession(*self);
    lowerAlive = lower->weak_from_this();  // the callbacks below may drop the lower session
  }
  self->mStatus = Status::Closed;
  callback(internal);
  // Moved out before they run, so the session's list is empty while they execute.
  std::vector<CloseCallback> waiting;
  waiting.swap(self->mImpl->mCloseCallbacks);
  for (const auto& queued : waiting) queued(internal);
  if (const auto stillThere = lowerAlive.lock()) stillThere->close_if_unused(internal);
}

void Session::close_if_unused(Internal internal) {
  // Without close work a close changes nothing: spare the callbacks it would wrap.
  if (!hasHLS() && mImpl->mCloseFunction) close(internal);
}

// Pushes the packet, then closes the session if nothing sits above it, whether or not the push
// threw; an exception still propagates.
void Session::push_and_close(Internal internal, Packet& packet) {
  try {
    mPushFunction(internal, packet);
  } catch (...) {
    close_if_unused(internal);
    throw;
  }
  close_if_unused(internal);
}

// The close runs on the scheduler; the future is set when its callback runs, which can be after
// every higher session has closed.
std::future<void> Session::close(External) {
  try {
    auto promise = std::make_shared<std::promise<void>>();
    std::future<void> future = promise->get_future();
    dispatch([this, promise](Internal in) {
      close(in, CloseCallback([promise](Internal) { promise->set_value(); }));
    });
    return future;
  } catch (const Scheduler::Stopped&) {
    return MakeReadyFuture();  // a stopped stack counts as closed
  } catch (const std::exception& e) {
    FV_LOG(INFO) << getTypeName() << "close(External): Caught exception: " << e.what();
    return MakeExceptionalFuture<void>(std::current_exception());
  } catch (...) {
    FV_LOG(WARNING) << getTypeName() << "::close(External): Caught anonymous exception.";
    return MakeExceptionalFuture<void>(std::current_exception());
  }
}

// Nobody waits for these tasks: they go to the scheduler as they are, without the promise
// and future that do_dispatch and schedule_at make for a waiter (satisfying a promise costs a
// system call to wake its waiters), and what one throws ends it quietly, as a promise kept it.
void Session::dispatchImpl(Function<void(Internal)> f) const {
  // The task holds only a weak reference, so it is skipped when the session is gone by the time it
  // runs.
  const std::weak_ptr<const Session> weak = shared_from_this();
  const Scheduler& scheduler = mStack->getScheduler();
  if (scheduler.stopped()) throw Scheduler::Stopped();
  scheduler.dispatchImpl([weak, f](Internal in) {
    if (weak.expired()) return;
    try {
      f(in);
    } catch (...) {
    }
  });
}

void Session::scheduleImpl(Function<void(Internal)> f, TimePoint when) const {
  const std::weak_ptr<const Session> weak = shared_from_this();
  const Scheduler& scheduler = mStack->getScheduler();
  if (scheduler.stopped()) throw Scheduler::Stopped();
  scheduler.scheduleImpl(
      [weak, f](Internal in) {
        const auto self = weak.lock();
        // Unlike a dispatched task, a timed one is also skipped once the session is Closed.
        if (!self || self->mStatus == Status::Closed) return;
        try {
          f(in);
        } catch (...) {
        }
      },
      when);
}

std::ostream& operator<<(std::ostream& os, Session::Status status) {
  switch (status) {
    case Session::Status::Initial:
      return os << "Initial";
    case Session::Status::Closing:
      return os << "Closing";
    case Session::Status::Closed:
      return os << "Closed";
  }
  // Reached for a value outside the enumerators.
  return os << "Invalid";
}

// Compares type_info addresses, so a session matches only when its stored pointer is the address
// typeid(L1Protocol) yields.
bool IsL1Session(const Session& session) { return session.getTypeInfo() == &typeid(L1Protocol); }

}  // namespace Stack
}  // namespace Calverin
