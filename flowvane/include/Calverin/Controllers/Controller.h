#pragma once

#include <Calverin/Controllers/AbstractController.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/RPC/Demangle.h>
#include <Calverin/RPC/ServerObject.h>

#include <memory>
#include <typeinfo>
#include <utility>

namespace Calverin {

// The base of every controller class T (T derives from Controller<T>): the tree node plus
// the registry entry "<class of T>_<n>", with n counted per class and never reused. The
// node is registered from the construction of this part to its destruction.
template <typename T>
class Controller : public AbstractController, public RPC::ServerObject<T> {
 public:
  // A child node, registered with its parent's server.
  explicit Controller(AbstractController& parent)
      : AbstractController(&parent), RPC::ServerObject<T>(parent.getServer()) {}

  ~Controller() override { FV_LOG(TRACE) << "~" << RPC::Demangle(typeid(T).name()); }

  void do_finalize() override {}

  // Makes a child of class S (its constructor takes the T& parent first) held only by this
  // node's children list. std::bad_cast when this node is not a T.
  template <typename S, typename... Args>
  S& createChild(Args&&... args) {
    T& self = dynamic_cast<T&>(*this);
    // The shared pointer deletes the node if its own allocation fails.
    std::shared_ptr<S> child(new S(self, std::forward<Args>(args)...));
    S& result = *child;
    addChild(std::move(child));
    return result;
  }

 protected:
  struct Root {};
  // A root: its own parent, registered with the given server.
  Controller(Root, RPC::Server& server) : AbstractController(this), RPC::ServerObject<T>(server) {}
};

}  // namespace Calverin
