/*
 * Looks up server objects by remote id in a process-wide registry that a single function-local
 * mutex guards. A lookup takes the lock, finds the id and returns null when it is absent.
 * GetInterfaceById turns that null into a runtime_error naming the id.
 */
#include <Calverin/RPC/ServerObjectInterface.h>

#include <stdexcept>

namespace Calverin {
namespace RPC {

std::mutex& ServerObjectInterface::GetMutex() {
  static std::mutex mutex;
  return mutex;
}

// The lock_guard parameter goes unused, but callers need one in hand to reach the registry, as
// FindInterfaceById does with GetMutex().
ServerObjectInterface::Registry& ServerObjectInterface::GetRegisteredObjects(std::lock_guard<std::mutex>&) {
  static Registry registry;
  return registry;
}

ServerObjectInterface* ServerObjectInterface::FindInterfaceById(const RemoteId& id) {
  std::lock_guard<std::mutex> lock(GetMutex());
  auto& registry = GetRegisteredObjects(lock);
  auto found = registry.find(id);
  return found == registry.end() ? nullptr : found->second;
}

ServerObjectInterface& ServerObjectInterface::GetInterfaceById(const RemoteId& id) {
  ServerObjectInterface* object = FindInterfaceById(id);
  if (!object) throw std::runtime_error("Remote object not found: " + id.toString());
  return *object;
}

}  // namespace RPC
}  // namespace Calverin
