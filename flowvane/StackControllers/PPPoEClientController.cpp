/*
 * Drives a PPPoE client on a port. start checks that a service name is set, moves to the stack
 * thread, opens a discovery session, starts the PPP link on it, and reports the session id or the
 * first failure through a shared CompleteOnce. The Impl is held by shared_ptr, so the stack-thread
 * callbacks can hold only a weak_ptr to it and skip their work once the controller is gone. The
 * session id is published through an atomic, so getSessionId can read it from the caller's thread
 * while Discovered writes it on the stack thread. terminate and finalisation both end the session
 * on the stack thread.
 */
#include <Calverin/Controllers/PPPoEClientController.h>

#include <Calverin/Controllers/CompleteOnce.h>
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/ControllerThrow.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/PPP/PPPLink.h>
#include <Calverin/Stack/PPP/PPPoEDiscoveryProtocol.h>
#include <Calverin/Stack/PPP/PPPoESession.h>
#include <Calverin/Stack/ProtocolStack.h>

#include <atomic>
#include <boost/optional.hpp>
#include <stdexcept>

namespace Calverin {

namespace {

constexpr const char* kSource = "StackControllers/PPPoEClientController";

}  // namespace

class PPPoEClientController::Impl {
 public:
  // addPPPoEClient is called once per Impl, at construction, and its result is held as a
  // reference.
  explicit Impl(FlowvanePortController& port) : mDiscovery(port.addPPPoEClient()), mPort(port) {}

  Stack::PPPoEDiscoveryProtocol& mDiscovery;
  FlowvanePortController& mPort;
  boost::optional<std::string> mServiceName;
  // Written on the stack thread only.
  std::shared_ptr<Stack::PPPoESession> mSession;
  // Zero means no session yet, and getSessionId throws while it is zero.
  std::atomic<int> mSessionId{0};
};

namespace {

using Once = CompleteOnce<int>;

// The PPP link's outcome: the session id, or the failure.
void LinkUp(Stack::Internal, std::future<void> result, int sessionId, const std::shared_ptr<Once>& once) {
  try {
    // get rethrows the link's failure, and the catch turns it into an exceptional completion.
    result.get();
    once->complete(Stack::MakeReadyFuture(sessionId));
  } catch (...) {
    once->complete(Stack::MakeExceptionalFuture<int>(std::current_exception()));
  }
}

// Discovery's outcome. The controller may have gone meanwhile (the port is being
// destroyed): then nothing is started and the guard answers when it is released.
void Discovered(Stack::Internal in, std::future<Stack::PPPoESession&> result,
                const std::weak_ptr<PPPoEClientController::Impl>& weak, const std::shared_ptr<Once>& once) {
  try {
    Stack::PPPoESession& found = result.get();
    // The session is taken as a shared_ptr so the Impl keeps it alive after discovery's callback
    // returns.
    const auto session = std::static_pointer_cast<Stack::PPPoESession>(found.shared_from_this());
    const auto impl = weak.lock();
    if (!impl) return;
    impl->mSession = session;
    const int id = session->getSessionId();
    impl->mSessionId.store(id);
    // A reference dynamic_cast throws std::bad_cast when the PPP protocol is not a PPPLink, and
    // the catch below reports that through once.
    auto& link = dynamic_cast<Stack::PPPLink&>(session->getPPPProtocol());
    // The id is captured by value so LinkUp reports it without touching the Impl, which may be
    // gone by then.
    link.start(in, *session, [id, once](Stack::Internal i, std::future<void> r) { LinkUp(i, std::move(r), id, once); });
  } catch (...) {
    once->complete(Stack::MakeExceptionalFuture<int>(std::current_exception()));
  }
}

}  // namespace

PPPoEClientController& PPPoEClientController::Create(FlowvanePortController& parent) {
  return parent.createChild<PPPoEClientController>();
}

PPPoEClientController::PPPoEClientController(FlowvanePortController& parent)
    : Controller<PPPoEClientController>(parent), mImpl(std::make_shared<Impl>(parent)) {}

PPPoEClientController::~PPPoEClientController() = default;

Stack::PPPoEDiscoveryProtocol& PPPoEClientController::getDiscoveryProtocol() const { return mImpl->mDiscovery; }

void PPPoEClientController::setServiceName(const std::string& name) { mImpl->mServiceName = name; }

void PPPoEClientController::start(const Completion& completion) {
  // This is checked before any work is queued, so a missing name reaches the caller as an
  // exception rather than through the completion.
  if (!mImpl->mServiceName) throw Communication::IncompleteConfig(std::string("ServiceName"));
  auto once = std::make_shared<Once>(completion, "PPPoEClientController::start");
  const Stack::Scheduler& scheduler = mImpl->mDiscovery.mStack.getScheduler();
  if (scheduler.stopped()) throw Stack::Scheduler::Stopped();
  // Only a raw pointer to discovery and a weak_ptr to the Impl enter the lambda, so a queued start
  // does not keep the controller alive.
  Stack::PPPoEDiscoveryProtocol* discovery = &mImpl->mDiscovery;
  std::weak_ptr<Impl> weak = mImpl;
  const std::string serviceName = *mImpl->mServiceName;  // a later name does not touch this start
  scheduler.dispatchImpl([discovery, weak, once, serviceName](Stack::Internal in) {
    try {
      discovery->openSession(in, serviceName, [weak, once](Stack::Internal i, std::future<Stack::PPPoESession&> r) {
        Discovered(i, std::move(r), weak, once);
      });
    } catch (...) {
      // If openSession throws on the stack thread, the failure is reported through once, because
      // the caller has already returned.
      once->complete(Stack::MakeExceptionalFuture<int>(std::current_exception()));
    }
  });
}

int PPPoEClientController::getSessionId() const {
  const int id = mImpl->mSessionId.load();
  if (id == 0) CALVERIN_CONTROLLER_THROW0(kSource, SessionUnavailable);
  return id;
}

int PPPoEClientController::getStatus() const {
  // Discovery's state is exposed as a plain int. Only 0 through 4 are accepted, and anything else
  // throws.
  const int state = static_cast<int>(mImpl->mDiscovery.getState());
  if (state < 0 || state > 4) throw std::runtime_error("Invalid state.");
  return state;
}

void PPPoEClientController::terminate() {
  Stack::PPPoEDiscoveryProtocol* discovery = &mImpl->mDiscovery;
  // RunOnStack runs the teardown on the stack thread, the same thread that writes the session.
  RunOnStack(discovery->mStack, [discovery](Stack::Internal in) { discovery->terminateSession(in); });
}

// Finalisation ends the session the same way an explicit terminate does.
void PPPoEClientController::do_finalize() { terminate(); }

}  // namespace Calverin
