/*
 * Configures and queries the PPP link of a PPPoE client's stack. The constructor finds the link
 * once, on the stack thread, and keeps a raw pointer to it. onStack then runs each setter or
 * getter as a step on that link's stack and returns the step's result. Authentication settings,
 * IPCP addresses and the opening and closing of the IPv4 and IPv6 control protocols all go this
 * way.
 */
#include <Calverin/Controllers/PPPController.h>

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/ControllerThrow.h>
#include <Calverin/IPv4Address.h>
#include <Calverin/Controllers/PPPoEClientController.h>
#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Stack/PPP/PPPLink.h>
#include <Calverin/Stack/PPP/PPPoEDiscoveryProtocol.h>

#include <stdexcept>

namespace Calverin {

namespace {

constexpr const char* kSource = "StackControllers/PPPController";

}  // namespace

PPPController& PPPController::Create(PPPoEClientController& parent) {
  return parent.createChild<PPPController>();
}

PPPController::PPPController(PPPoEClientController& parent)
    : Controller<PPPController>(parent), mLink(nullptr) {
  Stack::ProtocolStack& stack = parent.getDiscoveryProtocol().mStack;
  mLink = RunOnStack(stack, [&stack](Stack::Internal in) {
    // dynamic_cast on a reference throws std::bad_cast if the stack's PPP protocol is not a
    // PPPLink, so construction fails instead of keeping a wrong pointer.
    return &dynamic_cast<Stack::PPPLink&>(const_cast<Stack::PPPProtocol&>(stack.getProtocol<Stack::PPPProtocol>(in)));
  });
}

PPPController::~PPPController() = default;

template <typename F>
auto PPPController::onStack(F&& f) const {
  Stack::PPPLink* link = mLink;
  // The link is captured by value, so the step does not reference this. The step is mutable so
  // that the moved-in callable can be called as non-const.
  return RunOnStack(link->mStack, [link, f = std::forward<F>(f)](Stack::Internal in) mutable { return f(in, *link); });
}

void PPPController::setPAPLogin(const std::string& user, const std::string& password) {
  // Neither value is ever logged: they are credentials.
  onStack([user, password](Stack::Internal, Stack::PPPLink& link) {
    try {
      link.getPAP().setLogin(user, password);
    } catch (const std::length_error& e) {
      CALVERIN_CONTROLLER_THROW(kSource, InvalidConfig, std::string(e.what()));
    }
  });
}

void PPPController::setCHAPSecret(const std::string& secret) {
  // Unlike the PAP login, no exception here is converted.
  onStack([secret](Stack::Internal, Stack::PPPLink& link) { link.getCHAP().setSecret(secret); });
}

void PPPController::setLocalIPv4Address(const std::string& address) {
  onStack([address](Stack::Internal, Stack::PPPLink& link) {
    // Parsed inside the stack step, so a malformed text fails there rather than on the caller's
    // thread.
    link.getIPCP().mLocalAddress = IPv4Address::FromString(address);
  });
}

void PPPController::setLocalIPv4AddressPeerProvided() {
  // A default-constructed address in the same field that setLocalIPv4Address writes marks the
  // local address as one the peer provides.
  onStack([](Stack::Internal, Stack::PPPLink& link) { link.getIPCP().mLocalAddress = IPv4Address(); });
}

void PPPController::openIPv4CP() {
  onStack([](Stack::Internal in, Stack::PPPLink& link) { link.openIPv4(in); });
}

void PPPController::closeIPv4CP() {
  onStack([](Stack::Internal in, Stack::PPPLink& link) { link.closeIPv4(in); });
}

void PPPController::openIPv6CP() {
  onStack([](Stack::Internal in, Stack::PPPLink& link) { link.openIPv6(in); });
}

void PPPController::closeIPv6CP() {
  onStack([](Stack::Internal in, Stack::PPPLink& link) { link.closeIPv6(in); });
}

std::string PPPController::getLocalIPv4Address() const {
  // The address is copied out in the step and turned into text on the caller's thread.
  return onStack([](Stack::Internal, Stack::PPPLink& link) { return link.getIPCP().mLocalAddress; }).toString();
}

std::string PPPController::getRemoteIPv4Address() const {
  return onStack([](Stack::Internal, Stack::PPPLink& link) { return link.getIPCP().mRemoteAddress; }).toString();
}

std::string PPPController::getLocalIPv6InterfaceId() const {
  return onStack([](Stack::Internal, Stack::PPPLink& link) { return link.getIPv6CP().mLocalInterfaceId; }).toString();
}

std::string PPPController::getRemoteIPv6InterfaceId() const {
  return onStack([](Stack::Internal, Stack::PPPLink& link) { return link.getIPv6CP().mRemoteInterfaceId; })
      .toString();
}

}  // namespace Calverin
