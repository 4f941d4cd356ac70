/*
 * Gives a port a DHCPv6 client session. Building the controller resolves the port's IPv6 layer,
 * then finds or enters a UDP layer under (IPv6, 17) and a DHCPv6 client under (UDP, 546), all on
 * the stack thread, and Impl keeps references to them. perform checks the port's MAC and the
 * scheduler on the caller's thread, then queues Impl::Start. Start waits for router discovery to
 * end, runs the DHCPv6 exchange and answers the caller once through a CompleteOnce guard, using a
 * weak reference to quit if the controller is gone. A macro generates the per-message timer
 * accessors; release and do_finalize send a release on the stack thread.
 */
#include <Calverin/Controllers/DHCPv6SessionController.h>

#include <Calverin/Controllers/CompleteOnce.h>
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/ControllerThrow.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/MACAddress.h>
#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Stack/DHCPv6Protocol.h>
#include <Calverin/Stack/DHCPv6Types.h>
#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/IPProtNum.h>
#include <Calverin/Stack/IPv6Protocol.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/UDPProtocol.h>

#include <utility>

namespace Calverin {

namespace {

// The source label passed with the IncompleteConfig error that perform throws.
constexpr const char* kSource = "StackControllers/DHCPv6SessionController";

// The UDP layer entered under (IPv6, 17); else a new one over IPv6, entered there. The
// IPv6 layer finds its upper layers in that table.
Stack::UDPProtocol& AcquireUDP(Stack::Internal in, Stack::ProtocolStack& stack, Stack::IPv6Protocol& ipv6) {
  const auto number = static_cast<unsigned int>(Stack::IPProtNum::UDP);
  if (Stack::Protocol* entered = stack.findRegistered<Stack::IPv6Protocol>(number))
    return dynamic_cast<Stack::UDPProtocol&>(*entered);
  // The new layer sits over ipv6 and is entered under (IPv6, 17), which is the key the lookup
  // above checks on the next call.
  auto udp = std::make_shared<Stack::UDPProtocol>(in, ipv6);
  stack.enter<Stack::IPv6Protocol>(udp, number);
  return *udp;
}

// The client entered under (UDP, 546); else a new one, registered and entered there.
Stack::DHCPv6Protocol& AcquireDHCPv6(Stack::Internal in, Stack::ProtocolStack& stack, Stack::UDPProtocol& udp) {
  if (Stack::Protocol* entered = stack.findRegistered<Stack::UDPProtocol>(Stack::DHCPv6ClientPort))
    return dynamic_cast<Stack::DHCPv6Protocol&>(*entered);
  return *Stack::DHCPv6Protocol::Create(in, udp);
}

}  // namespace

class DHCPv6SessionController::Impl {
 public:
  // Members are initialised in declaration order, and the lambdas depend on it. mIPv6 is ready
  // before AcquireUDP uses it, and mUDP is ready before AcquireDHCPv6 uses it.
  explicit Impl(FlowvanePortController& port)
      : mStack(port.getProtocolStack()),
        mIPv6(*RunOnStack(mStack, [this](Stack::Internal in) {
          // getProtocol hands back a const layer, and the cast lets Impl hold a mutable reference.
          return &const_cast<Stack::IPv6Protocol&>(mStack.getProtocol<Stack::IPv6Protocol>(in));
        })),
        mUDP(*RunOnStack(mStack, [this](Stack::Internal in) { return &AcquireUDP(in, mStack, mIPv6); })),
        mDHCP(*RunOnStack(mStack, [this](Stack::Internal in) { return &AcquireDHCPv6(in, mStack, mUDP); })) {}

  // The port's MAC address, read on the stack thread.
  MACAddress localMAC() const {
    // Blocks the caller until the stack thread has read the MAC.
    return RunOnStack(mStack, [this](Stack::Internal in) {
      return mStack.getProtocol<Stack::EthernetProtocol>(in).getLocalMAC(in);
    });
  }

  // On the stack thread, once router discovery has ended. The layers are the stack's and
  // outlive whatever the stack thread still runs for this port; the controller may not.
  static void Start(Stack::Internal in, const std::weak_ptr<AbstractController>& owner, Stack::IPv6Protocol& ipv6,
                    Stack::DHCPv6Protocol& dhcp, const std::shared_ptr<CompleteOnce<void>>& once) {
    if (owner.expired()) return;  // the guard answers Stopped
    Stack::DHCPv6Protocol* client = &dhcp;
    try {
      // The callback runs once router discovery ends, possibly much later. That is why the
      // controller's weak reference is checked again inside it.
      ipv6.waitForRouterAdvertisment(in, [owner, client, once](Stack::Internal i, std::future<void> discovery) {
        if (owner.expired()) return;
        // Whether a router answered or not, the exchange runs.
        try {
          discovery.get();
        } catch (const std::exception&) {
        }
        try {
          // get() rethrows a failed exchange, and the catch below turns it into an exceptional
          // completion. Otherwise the guard completes with success.
          client->perform_with_callback(i, [once](Stack::Internal, std::future<void> outcome) {
            try {
              outcome.get();
              once->complete(Stack::MakeReadyFuture());
            } catch (...) {
              once->complete(Stack::MakeExceptionalFuture<void>(std::current_exception()));
            }
          });
        } catch (...) {
          // Catches a throw from starting the exchange, which otherwise would leave no answer.
          once->complete(Stack::MakeExceptionalFuture<void>(std::current_exception()));
        }
      });
    } catch (...) {
      // Catches a throw from starting the wait for a router advertisement.
      once->complete(Stack::MakeExceptionalFuture<void>(std::current_exception()));
    }
  }

  Stack::ProtocolStack& mStack;
  Stack::IPv6Protocol& mIPv6;
  Stack::UDPProtocol& mUDP;
  Stack::DHCPv6Protocol& mDHCP;
};

DHCPv6SessionController& DHCPv6SessionController::Create(FlowvanePortController& parent) {
  return parent.createChild<DHCPv6SessionController>();
}

DHCPv6SessionController::DHCPv6SessionController(FlowvanePortController& parent)
    : Controller<DHCPv6SessionController>(parent), mImpl(std::make_unique<Impl>(parent)) {}

DHCPv6SessionController::~DHCPv6SessionController() = default;

Stack::DHCPv6Protocol& DHCPv6SessionController::getDHCPv6Protocol() { return mImpl->mDHCP; }

// Defines eight accessors per DHCPv6 message, each forwarding to that message's timer field in the
// client. The retry count is stored as uint32_t and is converted with static_cast in both
// directions.
#define CALVERIN_DHCPV6_TIMERS(MESSAGE, FIELD)                                                            \
  std::chrono::nanoseconds DHCPv6SessionController::get##MESSAGE##InitialTimeout() const {               \
    return mImpl->mDHCP.FIELD.getInitialTimeout();                                                       \
  }                                                                                                      \
  void DHCPv6SessionController::set##MESSAGE##InitialTimeout(std::chrono::nanoseconds timeout) {         \
    mImpl->mDHCP.FIELD.setInitialTimeout(timeout);                                                       \
  }                                                                                                      \
  std::chrono::nanoseconds DHCPv6SessionController::get##MESSAGE##MaxTimeout() const {                   \
    return mImpl->mDHCP.FIELD.getMaxTimeout();                                                           \
  }                                                                                                      \
  void DHCPv6SessionController::set##MESSAGE##MaxTimeout(std::chrono::nanoseconds timeout) {             \
    mImpl->mDHCP.FIELD.setMaxTimeout(timeout);                                                           \
  }                                                                                                      \
  int DHCPv6SessionController::get##MESSAGE##MaxRetries() const {                                        \
    return static_cast<int>(mImpl->mDHCP.FIELD.getMaxRetries());                                         \
  }                                                                                                      \
  void DHCPv6SessionController::set##MESSAGE##MaxRetries(int retries) {                                  \
    mImpl->mDHCP.FIELD.setMaxRetries(static_cast<std::uint32_t>(retries));                               \
  }                                                                                                      \
  std::chrono::nanoseconds DHCPv6SessionController::get##MESSAGE##MaxDuration() const {                  \
    return mImpl->mDHCP.FIELD.getMaxDuration();                                                          \
  }                                                                                                      \
  void DHCPv6SessionController::set##MESSAGE##MaxDuration(std::chrono::nanoseconds duration) {           \
    mImpl->mDHCP.FIELD.setMaxDuration(duration);                                                         \
  }
// Five messages are expanded here, giving forty accessors in all.
CALVERIN_DHCPV6_TIMERS(Solicit, mSolicit)
CALVERIN_DHCPV6_TIMERS(Request, mRequest)
CALVERIN_DHCPV6_TIMERS(Confirm, mConfirm)
CALVERIN_DHCPV6_TIMERS(Renew, mRenew)
CALVERIN_DHCPV6_TIMERS(Inform, mInform)
#undef CALVERIN_DHCPV6_TIMERS

Stack::DHCPv6RetransmissionPolicy DHCPv6SessionController::getRetransmissionPolicy() const {
  // The policy is kept as an atomic uint8_t, so it is cast on the way out and on the way in.
  return static_cast<Stack::DHCPv6RetransmissionPolicy>(mImpl->mDHCP.mRetransmissionPolicy.load());
}
void DHCPv6SessionController::setRetransmissionPolicy(Stack::DHCPv6RetransmissionPolicy policy) {
  mImpl->mDHCP.mRetransmissionPolicy = static_cast<std::uint8_t>(policy);
}
bool DHCPv6SessionController::getReleaseEnabled() const { return mImpl->mDHCP.mReleaseEnabled; }
void DHCPv6SessionController::setReleaseEnabled(bool enabled) { mImpl->mDHCP.mReleaseEnabled = enabled; }

void DHCPv6SessionController::perform(const Completion& completion) {
  // This check throws on the caller's thread before the guard exists, so completion is not called
  // in this case.
  if (mImpl->localMAC() == MACAddress()) CALVERIN_CONTROLLER_THROW0(kSource, IncompleteConfig);
  // A step that a stopped scheduler drops, a controller that goes while router discovery
  // runs, or a client that goes with its port while the exchange runs releases the guard
  // uncalled: it then answers Scheduler::Stopped, so every Perform is answered once.
  const Stack::Scheduler& scheduler = mImpl->mStack.getScheduler();
  // A stopped scheduler is likewise reported by a synchronous throw, not through completion.
  if (scheduler.stopped()) throw Stack::Scheduler::Stopped();
  auto once = std::make_shared<CompleteOnce<void>>(completion, "DHCPv6SessionController::perform");
  // Start uses this weak reference to notice that the controller was destroyed while its steps
  // were queued or waiting.
  const std::weak_ptr<AbstractController> owner = weak_from_this();
  // Only layer pointers are captured, not this. The layers are the stack's.
  Stack::IPv6Protocol* ipv6 = &mImpl->mIPv6;
  Stack::DHCPv6Protocol* dhcp = &mImpl->mDHCP;
  scheduler.dispatchImpl([owner, ipv6, dhcp, once](Stack::Internal in) { Impl::Start(in, owner, *ipv6, *dhcp, once); });
}

// Fire-and-forget: no completion is reported and nothing is awaited.
void DHCPv6SessionController::release() {
  Stack::DHCPv6Protocol* dhcp = &mImpl->mDHCP;
  mImpl->mStack.getScheduler().dispatchImpl([dhcp](Stack::Internal in) { dhcp->release(in); });
}

void DHCPv6SessionController::do_finalize() {
  if (!getReleaseEnabled()) return;
  try {
    Stack::DHCPv6Protocol* dhcp = &mImpl->mDHCP;
    // Blocks until release_on_destroy has returned on the stack thread. Standard exceptions are
    // logged, not rethrown, so finalizing carries on.
    RunOnStack(mImpl->mStack, [dhcp](Stack::Internal in) { dhcp->release_on_destroy(in); });
  } catch (const std::exception& e) {
    FV_LOG(ERROR) << "DHCPv6SessionController::destroy: Caugth exception during destroy: " << e.what();
  }
}

}  // namespace Calverin
