#pragma once

#include <Calverin/Controllers/ControllerInterface.h>
#include <Calverin/RPC/ServerObjectInterface.h>

#include <memory>
#include <string>
#include <vector>

namespace Calverin {

class FlowvanePort;

// A node of a controller tree. A node is the only strong owner of its children; a root is
// its own parent and owns itself. Everything here runs on the RPC thread, without locks.
class AbstractController : public virtual ControllerInterface,
                           public virtual RPC::ServerObjectInterface,
                           public std::enable_shared_from_this<AbstractController> {
 public:
  // A root passes itself.
  explicit AbstractController(AbstractController* parent);
  ~AbstractController() override;

  AbstractController(const AbstractController&) = delete;
  AbstractController& operator=(const AbstractController&) = delete;

  void destroy() noexcept override;

  // Navigation climbs the parents; the port controller answers for its tree. A root that
  // does not answer itself throws std::logic_error.
  const Stack::ProtocolStack& getProtocolStack() const override;
  Stack::ProtocolStack& getProtocolStack() override;
  const FlowvanePortController& getFlowvanePortController() const override;
  FlowvanePortController& getFlowvanePortController() override;
  virtual const FlowvanePort& getFlowvanePort() const;
  virtual FlowvanePort& getFlowvanePort();

  // The node's own teardown step; runs after its children were finalised.
  virtual void do_finalize() = 0;

  void addChild(std::shared_ptr<AbstractController> child);
  // The child must be in the list: only its own destroy removes it.
  void removeChild(std::shared_ptr<AbstractController> child);
  // try_finalize with its errors logged and absorbed.
  void finalize() noexcept;
  // Children last-added first (depth first), then do_finalize, then the children are released.
  void try_finalize();

  // Appends every node of class X below this one, in pre-order (this node excluded).
  template <typename X>
  void getChildrenByType(std::vector<X*>& out) const;

  bool isRoot() const { return mParent == this; }
  // The demangled name of the node's most derived class.
  std::string getClassName() const;

 private:
  AbstractController* mParent;
  std::vector<std::shared_ptr<AbstractController>> mChildren;
};

template <typename X>
void AbstractController::getChildrenByType(std::vector<X*>& out) const {
  for (const auto& child : mChildren) {
    if (X* match = dynamic_cast<X*>(child.get())) out.push_back(match);
    child->getChildrenByType(out);
  }
}

}  // namespace Calverin
