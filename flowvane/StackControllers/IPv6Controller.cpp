/*
 * Gives callers outside the stack thread the IPv6 settings and lookups of one port's protocol
 * stack. Each public method hands its work to the stack, either through RunOnStack or through the
 * scheduler's dispatchImpl, and all of them share the Impl's references to the stack and its IPv6
 * layer. Address lists come back as "address/length" texts, with the length taken from the longest
 * prefix match. The two resolution calls block on a promise that a once-only completion fills.
 * Stateless autoconfiguration does not block and reports through the caller's completion instead.
 */
#include <Calverin/Controllers/IPv6Controller.h>

#include <Calverin/Controllers/CompleteOnce.h>
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/IPv6InterfaceAddress.h>
#include <Calverin/Stack/IPv6Prefix.h>
#include <Calverin/Stack/IPv6Protocol.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/Scheduler.h>

#include <boost/optional.hpp>

#include <memory>
#include <utility>

namespace Calverin {

class IPv6Controller::Impl {
 public:
  Impl(Stack::ProtocolStack& stack, Stack::IPv6Protocol& ipv6) : mStack(stack), mIPv6(ipv6) {}

  // The records' texts with the length of the longest on-link prefix that covers each.
  std::vector<std::string> getIPStrings(Stack::Internal in, const std::vector<Stack::IPv6InterfaceAddress>& list) const {
    std::vector<std::string> texts;
    texts.reserve(list.size());
    for (const Stack::IPv6InterfaceAddress& record : list) {
      // A record that no prefix matches is written with length 128.
      const boost::optional<Stack::IPv6Prefix> prefix = mIPv6.performLongestPrefixMatch(in, record.mAddress);
      texts.push_back(record.mAddress.toString() + "/" + std::to_string(prefix ? prefix->getLength() : 128));
    }
    return texts;
  }

  // `get` runs on the stack thread with the Internal token and the layer. Its list is turned into
  // text in the same step, so the prefix matching sees the same stack state as the list.
  template <typename Get>
  std::vector<std::string> addresses(Get get) const {
    return RunOnStack(mStack, [this, get](Stack::Internal in) { return getIPStrings(in, get(in, mIPv6)); });
  }

  // Resolves through `how` (the layer's resolve or resolveUncached) and waits. A resolution
  // that the layer drops when it goes with its port fails with Scheduler::Stopped.
  template <typename How>
  MACAddress resolveWith(const IPv6Address& address, How how) {
    // Fails at once on a stopped scheduler instead of posting a step that it would drop.
    if (mStack.getScheduler().stopped()) CALVERIN_STACK_THROW0(Stack::Scheduler::Stopped);
    // The promise is shared, so the completion can still fill it after this frame has gone.
    auto promise = std::make_shared<std::promise<MACAddress>>();
    std::future<MACAddress> result = promise->get_future();
    auto once = std::make_shared<CompleteOnce<MACAddress>>(
        [promise](std::future<MACAddress> outcome) {
          // outcome.get() yields the layer's value or rethrows its error, so result.get() sees
          // whichever the layer produced.
          Stack::SetPromise(*promise, [&outcome] { return outcome.get(); });
        },
        "IPv6Controller::resolve");
    // The posted step captures the layer itself rather than this.
    Stack::IPv6Protocol* ipv6 = &mIPv6;
    mStack.getScheduler().dispatchImpl([ipv6, address, how, once](Stack::Internal in) {
      how(in, *ipv6, address, [once](Stack::Internal, std::future<MACAddress> outcome) {
        once->complete(std::move(outcome));
      });
    });
    // After this release the guard is held only by the posted step and the layer's callback. If
    // either is dropped without running, the guard answers Stopped and the wait below still ends.
    once.reset();
    // Blocks the calling thread until the guard completes.
    return result.get();
  }

  Stack::ProtocolStack& mStack;
  Stack::IPv6Protocol& mIPv6;
};

// The parent builds and registers the child, then returns a reference to it.
IPv6Controller& IPv6Controller::Create(FlowvanePortController& parent) {
  return parent.createChild<IPv6Controller>();
}

// The registry entry made by the base goes again when addIPv6Protocol fails.
IPv6Controller::IPv6Controller(FlowvanePortController& parent)
    : Controller<IPv6Controller>(parent),
      mImpl(std::make_unique<Impl>(parent.getProtocolStack(), parent.addIPv6Protocol())) {}

IPv6Controller::~IPv6Controller() = default;

// Returns without waiting. The completion runs once, from the layer's callback when its wait for a
// router advertisement ends.
void IPv6Controller::enableStatelessAutoConfiguration(const Completion& completion) {
  // The layer drops its waiting callbacks when it goes with its port, and a stopped
  // scheduler drops the posted step: the guard then answers Scheduler::Stopped.
  auto once = std::make_shared<CompleteOnce<void>>(completion, "IPv6Controller::enableStatelessAutoConfiguration");
  Stack::IPv6Protocol* ipv6 = &mImpl->mIPv6;
  mImpl->mStack.getScheduler().dispatchImpl([ipv6, once](Stack::Internal in) {
    ipv6->waitForRouterAdvertisment(
        in, [once](Stack::Internal, std::future<void> outcome) { once->complete(std::move(outcome)); });
  });
}

MACAddress IPv6Controller::resolve(const IPv6Address& address) {
  return mImpl->resolveWith(address, [](Stack::Internal in, Stack::IPv6Protocol& ipv6, const IPv6Address& a,
                                        const Stack::IPv6Protocol::ResolveCallback& done) { ipv6.resolve(in, a, done); });
}

// Takes the same path as resolve and differs only in calling resolveUncached.
MACAddress IPv6Controller::performNeighborDiscovery(const IPv6Address& address) {
  return mImpl->resolveWith(address, [](Stack::Internal in, Stack::IPv6Protocol& ipv6, const IPv6Address& a,
                                        const Stack::IPv6Protocol::ResolveCallback& done) {
    ipv6.resolveUncached(in, a, done);
  });
}

void IPv6Controller::addManualIP(const IPv6Address& address, int prefixLength) {
  // The int is cast to unsigned before the check, so a negative length is judged as a very large
  // value.
  if (!Stack::IPv6Prefix::IsValidLength(static_cast<unsigned>(prefixLength)))
    CALVERIN_COMMUNICATION_THROW(Communication::InvalidConfig, prefixLength);
  FV_LOG(TRACE) << __FILE__ << ":" << __LINE__ << ": IPv6Controller:addManualIP: " << address
                << ". Waiting for DAD to finish.";
  Stack::IPv6Protocol& ipv6 = mImpl->mIPv6;
  // The stack step only adds the address and returns the layer's detection future. The wait
  // happens afterwards, off the stack thread.
  std::future<void> detection = RunOnStack(mImpl->mStack, [&ipv6, address, prefixLength](Stack::Internal in) {
    return ipv6.addManualAddress(in, address, static_cast<unsigned char>(prefixLength));
  });
  // Blocks until duplicate address detection ends, and rethrows its failure.
  detection.get();
}

void IPv6Controller::removeManualIP(const IPv6Address& address) {
  Stack::IPv6Protocol& ipv6 = mImpl->mIPv6;
  RunOnStack(mImpl->mStack, [&ipv6, address](Stack::Internal in) { ipv6.removeManualAddress(in, address); });
}

void IPv6Controller::clearManualIPs() {
  Stack::IPv6Protocol& ipv6 = mImpl->mIPv6;
  RunOnStack(mImpl->mStack, [&ipv6](Stack::Internal in) { ipv6.clearManualAddresses(in); });
}

void IPv6Controller::setManualGateway(const std::string& text) {
  // The text is parsed on the caller's thread before anything is posted to the stack.
  const IPv6Address router = IPv6Address::FromString(text);
  Stack::IPv6Protocol& ipv6 = mImpl->mIPv6;
  RunOnStack(mImpl->mStack, [&ipv6, router](Stack::Internal in) { ipv6.setManualRouter(in, router); });
}

std::vector<std::string> IPv6Controller::getManualIPs() const {
  return mImpl->addresses([](Stack::Internal in, Stack::IPv6Protocol& ipv6) { return ipv6.getManualAddresses(in); });
}

std::vector<std::string> IPv6Controller::getDHCPIPs() const {
  return mImpl->addresses([](Stack::Internal in, Stack::IPv6Protocol& ipv6) { return ipv6.getDHCPAddresses(in); });
}

std::vector<std::string> IPv6Controller::getStatelessIPs() const {
  return mImpl->addresses(
      [](Stack::Internal in, Stack::IPv6Protocol& ipv6) { return ipv6.getStatelessAddresses(in); });
}

std::string IPv6Controller::getLinkLocalIP() const {
  const Stack::IPv6Protocol& ipv6 = mImpl->mIPv6;
  // Only the address is returned, with no "/length" suffix, unlike the address lists.
  return RunOnStack(mImpl->mStack, [&ipv6](Stack::Internal in) { return ipv6.getLinkLocalIP(in); })
      .mAddress.toString();
}

std::string IPv6Controller::getManualGateway() const {
  const Stack::IPv6Protocol& ipv6 = mImpl->mIPv6;
  const boost::optional<IPv6Address> router =
      RunOnStack(mImpl->mStack, [&ipv6](Stack::Internal in) { return ipv6.selectRouter(in); });
  // With no router selected, the text of a default-constructed address is returned.
  return (router ? *router : IPv6Address()).toString();
}

std::vector<std::string> IPv6Controller::getRouters() const {
  const Stack::IPv6Protocol& ipv6 = mImpl->mIPv6;
  const std::vector<IPv6Address> routers =
      RunOnStack(mImpl->mStack, [&ipv6](Stack::Internal in) { return ipv6.getRouters(in); });
  std::vector<std::string> texts;
  texts.reserve(routers.size());
  // Routers are written without a prefix length.
  for (const IPv6Address& router : routers) texts.push_back(router.toString());
  return texts;
}

}  // namespace Calverin
