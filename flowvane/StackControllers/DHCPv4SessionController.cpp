/*
 * Gives a port a DHCPv4 client session. Building the controller resolves the port's IPv4 layer and
 * finds or creates the UDP layer and the DHCPv4 client on the port's protocol stack; each lookup
 * runs on the stack thread, and Impl keeps references to the three layers. perform queues
 * Impl::Perform on the stack thread, which checks the port's MAC, runs the DHCP exchange, applies
 * the lease to IPv4 and answers the caller exactly once through a CompleteOnce guard. release and
 * do_finalize send a RELEASE on the stack thread. The get/set pairs read and write the client's
 * settings from the caller's thread, without going through the stack thread.
 */
#include <Calverin/Controllers/DHCPv4SessionController.h>

#include <Calverin/Controllers/CompleteOnce.h>
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/ControllerThrow.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/MACAddress.h>
#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Stack/DHCPProtocol.h>
#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/IPProtNum.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/UDPProtocol.h>

#include <utility>

namespace Calverin {

namespace {

// The source label passed with every error this file throws.
constexpr const char* kSource = "StackControllers/DHCPv4SessionController";

// The port's one UDP layer; else the one entered under (IPv4, 17); else a new one over IPv4.
Stack::UDPProtocol& AcquireUDP(Stack::Internal in, Stack::ProtocolStack& stack, Stack::IPv4Protocol& ipv4) {
  if (Stack::UDPProtocol* found = stack.findProtocol<Stack::UDPProtocol>(in)) return *found;
  const auto number = static_cast<unsigned int>(Stack::IPProtNum::UDP);
  if (Stack::Protocol* entered = stack.findRegistered<Stack::IPv4Protocol>(number))
    return dynamic_cast<Stack::UDPProtocol&>(*entered);
  // The new layer is registered in the IPv4 layer under protocol 17 and also entered in the
  // stack's table under (IPv4, 17). A later call with no layer found by findProtocol then gets
  // this layer back from findRegistered.
  auto udp = std::make_shared<Stack::UDPProtocol>(in, ipv4);
  ipv4.registerProtocol(in, Stack::IPProtNum::UDP, *udp);
  stack.enter<Stack::IPv4Protocol>(udp, number);
  return *udp;
}

// The port's one DHCPv4 client; else the one entered under (UDP, 68); else a new one.
Stack::DHCPProtocol& AcquireDHCP(Stack::Internal in, Stack::ProtocolStack& stack) {
  if (Stack::DHCPProtocol* found = stack.findProtocol<Stack::DHCPProtocol>(in)) return *found;
  // getProtocol expects a UDP layer to be present already. Impl builds mUDP before mDHCP, so
  // AcquireUDP has run before this line.
  auto& udp = const_cast<Stack::UDPProtocol&>(stack.getProtocol<Stack::UDPProtocol>(in));
  if (Stack::Protocol* entered = stack.findRegistered<Stack::UDPProtocol>(Stack::DHCPClientPort))
    return dynamic_cast<Stack::DHCPProtocol&>(*entered);
  return *Stack::DHCPProtocol::Create(in, udp);
}

}  // namespace

class DHCPv4SessionController::Impl {
 public:
  // Each RunOnStack call returns the lambda's pointer on the calling thread, and that pointer is
  // dereferenced into the reference member.
  explicit Impl(FlowvanePortController& port)
      : mStack(port.getProtocolStack()),
        mIPv4(*RunOnStack(mStack, [this](Stack::Internal in) {
          // getProtocol hands back a const layer, but reconfigure needs a mutable IPv4 layer,
          // hence the cast.
          return &const_cast<Stack::IPv4Protocol&>(mStack.getProtocol<Stack::IPv4Protocol>(in));
        })),
        mUDP(*RunOnStack(mStack, [this](Stack::Internal in) { return &AcquireUDP(in, mStack, mIPv4); })),
        mDHCP(*RunOnStack(mStack, [this](Stack::Internal in) { return &AcquireDHCP(in, mStack); })) {}

  // Runs on the stack thread; every failure ends in `once`. The layers are the stack's and
  // outlive whatever the stack thread still runs for this port.
  static void Perform(Stack::Internal in, Stack::ProtocolStack& stack, Stack::IPv4Protocol& ipv4,
                      Stack::DHCPProtocol& dhcp, const std::shared_ptr<CompleteOnce<void>>& once) {
    try {
      // A port whose local MAC equals a default-constructed MACAddress is refused before any DHCP
      // traffic is sent. The throw lands in the outer catch, which completes the guard with the
      // error.
      if (stack.getProtocol<Stack::EthernetProtocol>(in).getLocalMAC(in) == MACAddress())
        CALVERIN_CONTROLLER_THROW0(kSource, IncompleteConfig);
      // Only a plain pointer is captured. This relies on the rule above that the layers outlive
      // the callback.
      Stack::IPv4Protocol* layer = &ipv4;
      dhcp.perform_with_callback(in, [layer, once](Stack::Internal i, std::future<Stack::DHCPProtocol::LeasePtr> r) {
        try {
          // get() rethrows a failed exchange, and the catch below turns it into an exceptional
          // completion. On success, IPv4 is reconfigured with the lease's address, router and mask
          // before the guard completes, so a caller told of success sees the port already
          // configured.
          const Stack::DHCPProtocol::LeasePtr lease = r.get();
          layer->reconfigure(i, lease->mYourAddress, lease->mRouter, lease->mSubnetMask);
          once->complete(Stack::MakeReadyFuture());
        } catch (...) {
          once->complete(Stack::MakeExceptionalFuture<void>(std::current_exception()));
        }
      });
    } catch (...) {
      // Catches the MAC refusal and any throw from starting the exchange. No callback will follow
      // in these cases, so this is the only answer.
      once->complete(Stack::MakeExceptionalFuture<void>(std::current_exception()));
    }
  }

  Stack::ProtocolStack& mStack;
  Stack::IPv4Protocol& mIPv4;
  Stack::UDPProtocol& mUDP;
  Stack::DHCPProtocol& mDHCP;
};

// The parent builds the child, and that runs the constructor below.
DHCPv4SessionController& DHCPv4SessionController::Create(FlowvanePortController& parent) {
  return parent.createChild<DHCPv4SessionController>();
}

// Impl's constructor does the blocking stack-thread lookups, so the layers are resolved before the
// controller is handed out.
DHCPv4SessionController::DHCPv4SessionController(FlowvanePortController& parent)
    : Controller<DHCPv4SessionController>(parent), mImpl(std::make_unique<Impl>(parent)) {}

DHCPv4SessionController::~DHCPv4SessionController() = default;

Stack::DHCPProtocol& DHCPv4SessionController::getDHCPProtocol() { return mImpl->mDHCP; }

Stack::DHCPRetransmissionPolicy DHCPv4SessionController::getRetransmissionPolicy() const {
  // The policy is kept as an atomic uint8_t, so it is cast on the way out and on the way in.
  return static_cast<Stack::DHCPRetransmissionPolicy>(mImpl->mDHCP.mRetransmissionPolicy.load());
}
void DHCPv4SessionController::setRetransmissionPolicy(Stack::DHCPRetransmissionPolicy policy) {
  mImpl->mDHCP.mRetransmissionPolicy = static_cast<std::uint8_t>(policy);
}
std::chrono::nanoseconds DHCPv4SessionController::getInitialDiscoverTimeout() const {
  return mImpl->mDHCP.getInitialDiscoverTimeout();
}
void DHCPv4SessionController::setInitialDiscoverTimeout(std::chrono::nanoseconds timeout) {
  mImpl->mDHCP.setInitialDiscoverTimeout(timeout);
}
int DHCPv4SessionController::getMaximumDiscoverRetries() const { return mImpl->mDHCP.mMaximumDiscoverRetries; }
void DHCPv4SessionController::setMaximumDiscoverRetries(int retries) { mImpl->mDHCP.mMaximumDiscoverRetries = retries; }
std::chrono::nanoseconds DHCPv4SessionController::getInitialRequestTimeout() const {
  return mImpl->mDHCP.getInitialRequestTimeout();
}
void DHCPv4SessionController::setInitialRequestTimeout(std::chrono::nanoseconds timeout) {
  mImpl->mDHCP.setInitialRequestTimeout(timeout);
}
int DHCPv4SessionController::getMaximumRequestRetries() const { return mImpl->mDHCP.mMaximumRequestRetries; }
void DHCPv4SessionController::setMaximumRequestRetries(int retries) { mImpl->mDHCP.mMaximumRequestRetries = retries; }
bool DHCPv4SessionController::getReleaseEnabled() const { return mImpl->mDHCP.mReleaseEnabled; }
void DHCPv4SessionController::setReleaseEnabled(bool enabled) { mImpl->mDHCP.mReleaseEnabled = enabled; }
bool DHCPv4SessionController::getBroadcastEnabled() const { return mImpl->mDHCP.mBroadcastEnabled; }
void DHCPv4SessionController::setBroadcastEnabled(bool enabled) { mImpl->mDHCP.mBroadcastEnabled = enabled; }

// Returns once the step is queued; the outcome arrives later through completion.
void DHCPv4SessionController::perform(const Completion& completion) {
  // A step that a stopped scheduler drops, or a client that goes with its port while the
  // exchange runs, releases the guard uncalled: it then answers Scheduler::Stopped.
  auto once = std::make_shared<CompleteOnce<void>>(completion, "DHCPv4SessionController::perform");
  // Pointers to the stack and layers are captured instead of this, so the queued step never
  // touches the controller itself.
  Stack::ProtocolStack* stack = &mImpl->mStack;
  Stack::IPv4Protocol* ipv4 = &mImpl->mIPv4;
  Stack::DHCPProtocol* dhcp = &mImpl->mDHCP;
  stack->getScheduler().dispatchImpl(
      [stack, ipv4, dhcp, once](Stack::Internal in) { Impl::Perform(in, *stack, *ipv4, *dhcp, once); });
}

// Fire-and-forget: no completion is reported and nothing is awaited.
void DHCPv4SessionController::release() {
  Stack::DHCPProtocol* dhcp = &mImpl->mDHCP;
  mImpl->mStack.getScheduler().dispatchImpl([dhcp](Stack::Internal in) { dhcp->release(in); });
}

void DHCPv4SessionController::do_finalize() {
  if (!getReleaseEnabled()) return;
  try {
    // Waits until the RELEASE has gone: the port may leave its link right after.
    Stack::DHCPProtocol* dhcp = &mImpl->mDHCP;
    // done is called from inside the release callback with a ready future. That is what lets
    // AwaitOnStack return.
    Stack::AwaitOnStack<void>(mImpl->mStack.getScheduler(), [dhcp](Stack::Internal in, auto done) {
      dhcp->release(in, [done](Stack::Internal i) { done(i, Stack::MakeReadyFuture()); });
    });
  } catch (const std::exception& e) {
    // Only standard exceptions are caught here. They are logged and not rethrown, so finalizing
    // carries on.
    FV_LOG(ERROR) << "DHCPv4SessionController::destroy: Caught exception during destroy: " << e.what();
  }
}

}  // namespace Calverin
