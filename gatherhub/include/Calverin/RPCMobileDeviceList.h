#pragma once

#include <Calverin/RPC/ClientSession.h>
#include <Calverin/RPC/RemoteId.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Calverin {

class RPCMobileDevice;

// The device remote objects handed to clients, by RemoteId, each with the session that asked
// for it. Clients make as many objects as they open sessions times the devices, so every
// lookup goes through an index: finding a session's object of a device costs the logarithm of
// the objects, listing a session's objects their number, whatever the other sessions hold.
// Used on the RPC thread only, so it has no lock.
class RPCMobileDeviceList {
 public:
  // The session's object of the device (the greatest RemoteId, should there be several), or null.
  std::shared_ptr<RPCMobileDevice> findOf(const RPC::ClientSession* session, const std::string& uuid) const;
  // `uuid` is the object's device, as RPCMobileDevice::getDeviceId gives it.
  void add(const std::shared_ptr<RPCMobileDevice>& object, const RPC::ClientSession* session, const std::string& uuid);
  void remove(const RPC::RemoteId& id);
  // Null for an identifier not listed.
  const RPC::ClientSession* sessionOf(const RPC::RemoteId& id) const;
  // The session's objects, or every object for a null session; ascending by RemoteId.
  std::vector<std::shared_ptr<RPCMobileDevice>> objectsOf(const RPC::ClientSession* session) const;
  std::size_t size() const { return mEntries.size(); }

 private:
  struct Entry {
    std::shared_ptr<RPCMobileDevice> object;
    const RPC::ClientSession* owner;
    std::string uuid;
  };
  using Key = std::pair<const RPC::ClientSession*, std::string>;

  std::map<RPC::RemoteId, Entry> mEntries;
  std::map<Key, std::set<RPC::RemoteId>> mByDevice;
  std::map<const RPC::ClientSession*, std::set<RPC::RemoteId>> mBySession;
};

}  // namespace Calverin
