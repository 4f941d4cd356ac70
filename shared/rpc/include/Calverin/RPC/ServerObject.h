#pragma once

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/RPC/AbstractServerObject.h>
#include <Calverin/RPC/Demangle.h>
#include <Calverin/RPC/Server.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <typeinfo>

namespace Calverin {
namespace RPC {

// A client-visible object of class T: named "<class>_<n>" (n counted per class,
// never reused) and registered for its lifetime.
template <typename T>
class ServerObject : public AbstractServerObject {
 public:
  explicit ServerObject(Server& server) : AbstractServerObject(server, MakeRemoteId()) { Register(); }

  ~ServerObject() override {
    FV_LOG(TRACE) << "~" << Demangle(typeid(ServerObject<T>).name());
    std::lock_guard<std::mutex> lock(GetMutex());
    GetRegisteredObjects(lock).erase(getRemoteId());
  }

  static unsigned long GetUniqueId() {
    static std::atomic<unsigned long> fId{0};
    return fId.fetch_add(1);
  }

  // The object registered under `id`; std::bad_cast when it is of another class.
  static T& GetById(const RemoteId& id) { return dynamic_cast<T&>(GetInterfaceById(id)); }

  // Runs `f` on the RPC thread, but only if this object still exists by then.
  template <typename F>
  void post_task(const F& f) {
    RemoteId id = getRemoteId();
    PostTask(getServer(), std::function<void()>([id, f]() mutable {
               if (dynamic_cast<T*>(FindInterfaceById(id))) f();
             }));
  }

 private:
  static RemoteId MakeRemoteId() {
    const unsigned long n = GetUniqueId();
    char number[32];
    std::snprintf(number, sizeof number, "%lu", n);
    return RemoteId(Demangle(typeid(T).name()) + "_" + number);
  }

  void Register() {
    std::lock_guard<std::mutex> lock(GetMutex());
    auto& registry = GetRegisteredObjects(lock);
    if (registry.count(getRemoteId()))
      throw std::runtime_error("Already registered: " + getRemoteId().toString());
    registry.emplace(getRemoteId(), this);
  }
};

}  // namespace RPC
}  // namespace Calverin
