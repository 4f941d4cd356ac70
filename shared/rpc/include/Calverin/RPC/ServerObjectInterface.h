#pragma once

#include <Calverin/RPC/RemoteId.h>

#include <map>
#include <mutex>

namespace Calverin {
namespace RPC {

class Server;

// What every client-visible object offers, and the process-wide registry that
// finds an object by its identifier. The registry does not own the objects.
class ServerObjectInterface {
 public:
  using Registry = std::map<RemoteId, ServerObjectInterface*>;

  virtual ~ServerObjectInterface() = default;
  virtual const RemoteId& getRemoteId() const = 0;
  virtual const Server& getServer() const = 0;
  virtual Server& getServer() = 0;

  static std::mutex& GetMutex();
  // The guard is the caller's proof that it holds GetMutex().
  static Registry& GetRegisteredObjects(std::lock_guard<std::mutex>& lock);
  // Null when nothing is registered under the identifier.
  static ServerObjectInterface* FindInterfaceById(const RemoteId& id);
  // Throws std::runtime_error "Remote object not found: <id>".
  static ServerObjectInterface& GetInterfaceById(const RemoteId& id);
};

}  // namespace RPC
}  // namespace Calverin
