/*
 * Base for a tree of controllers. Each node holds shared ownership of its children and a raw
 * pointer to its parent, and a root points to itself. Finalisation runs depth first: a node moves
 * its children out of its list, finalises them from last added to first, runs its own do_finalize,
 * then drops them. destroy finalises the node, then either deletes a root directly or has the
 * parent release its shared pointer to the node. Stack and port lookups forward to the parent, and
 * at a root they throw std::logic_error.
 */
#include <Calverin/Controllers/AbstractController.h>

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/RPC/Demangle.h>

#include <algorithm>
#include <stdexcept>
#include <typeinfo>

namespace Calverin {

namespace {

[[noreturn]] void ThrowNoPort(const AbstractController& root, const char* what) {
  throw std::logic_error(root.getClassName() + "::" + what + ": not available");
}

}  // namespace

// A null parent makes the node its own parent.
AbstractController::AbstractController(AbstractController* parent) : mParent(parent ? parent : this) {}

AbstractController::~AbstractController() {
  // Normally empty: finalisation released the children already.
  for (auto& child : mChildren) child.reset();
}

std::string AbstractController::getClassName() const { return RPC::Demangle(typeid(*this).name()); }

void AbstractController::addChild(std::shared_ptr<AbstractController> child) {
  FV_LOG(TRACE) << getClassName() << "::addChild";
  mChildren.push_back(std::move(child));
}

// Throws std::logic_error if the pointer is not among the children.
void AbstractController::removeChild(std::shared_ptr<AbstractController> child) {
  FV_LOG(TRACE) << getClassName() << "::removeChild";
  auto it = std::find(mChildren.begin(), mChildren.end(), child);
  if (it == mChildren.end()) throw std::logic_error(getClassName() + "::removeChild: not a child");
  std::shared_ptr<AbstractController> erased = std::move(*it);
  mChildren.erase(it);
  // `erased` and `child` go last, after the list is consistent again.
}

// No exception escapes this method: anything from try_finalize is logged.
void AbstractController::finalize() noexcept {
  FV_LOG(TRACE) << getClassName() << "::finalize";
  try {
    try_finalize();
  } catch (const std::exception& e) {
    FV_LOG(ERROR) << getClassName() << "::finalize: caught exception: " << e.what();
  } catch (...) {
    FV_LOG(ERROR) << getClassName() << "::finalize: caught exception: unknown";
  }
}

void AbstractController::try_finalize() {
  FV_LOG(TRACE) << getClassName() << "::try_finalize";
  // Moving the children out first keeps the loop's list unaffected by calls that change mChildren
  // while the children finalise; clear then puts the moved-from vector into a known empty state.
  std::vector<std::shared_ptr<AbstractController>> children = std::move(mChildren);
  mChildren.clear();
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    // The extra reference keeps the child alive for the whole of its finalize call.
    std::shared_ptr<AbstractController> hold = *it;
    hold->finalize();
  }
  try {
    // A std::exception from do_finalize is logged here, so the children below are still released.
    do_finalize();
  } catch (const std::exception& e) {
    FV_LOG(ERROR) << getClassName() << "::do_finalize: caught exception: " << e.what();
  }
  while (!children.empty()) children.pop_back();
}

void AbstractController::destroy() noexcept {
  FV_LOG(TRACE) << getClassName() << "::destroy";
  finalize();
  // A root deletes itself, so it must have been created with new and must not be used after this
  // call.
  if (isRoot()) {
    delete this;
    return;
  }
  try {
    // shared_from_this needs a shared_ptr to already own this node; otherwise it throws
    // std::bad_weak_ptr, which is logged below.
    std::shared_ptr<AbstractController> self = shared_from_this();
    AbstractController* parent = mParent;
    // Nothing of this node is touched after removeChild, which may drop the last owner and destroy
    // the node.
    parent->removeChild(std::move(self));
  } catch (const std::exception& e) {
    FV_LOG(ERROR) << "AbstractController::destroy: " << e.what();
  }
}

const Stack::ProtocolStack& AbstractController::getProtocolStack() const {
  if (isRoot()) ThrowNoPort(*this, "getProtocolStack");
  // A non-root node delegates to its parent, viewed as a ControllerInterface.
  return static_cast<const ControllerInterface*>(mParent)->getProtocolStack();
}

Stack::ProtocolStack& AbstractController::getProtocolStack() {
  if (isRoot()) ThrowNoPort(*this, "getProtocolStack");
  return static_cast<ControllerInterface*>(mParent)->getProtocolStack();
}

const FlowvanePortController& AbstractController::getFlowvanePortController() const {
  if (isRoot()) ThrowNoPort(*this, "getFlowvanePortController");
  return static_cast<const ControllerInterface*>(mParent)->getFlowvanePortController();
}

FlowvanePortController& AbstractController::getFlowvanePortController() {
  if (isRoot()) ThrowNoPort(*this, "getFlowvanePortController");
  return static_cast<ControllerInterface*>(mParent)->getFlowvanePortController();
}

const FlowvanePort& AbstractController::getFlowvanePort() const {
  if (isRoot()) ThrowNoPort(*this, "getFlowvanePort");
  return static_cast<const AbstractController*>(mParent)->getFlowvanePort();
}

FlowvanePort& AbstractController::getFlowvanePort() {
  if (isRoot()) ThrowNoPort(*this, "getFlowvanePort");
  // The non-const overload forwards to the parent's non-const version.
  return mParent->getFlowvanePort();
}

}  // namespace Calverin
