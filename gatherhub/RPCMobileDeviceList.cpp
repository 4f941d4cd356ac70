/*
 * Indexes RPCMobileDevice objects by remote id, with two side indexes: one by client session and
 * device uuid, and one by session alone, each mapping a key to a set of ids. add and remove keep
 * all three maps in step. A side key is erased as soon as its set empties, so lookups never find
 * an empty set.
 */
#include <Calverin/RPCMobileDeviceList.h>

#include <Calverin/RPCMobileDevice.h>

namespace Calverin {

namespace {

template <typename Index, typename Key>
void EraseFrom(Index& index, const Key& key, const RPC::RemoteId& id) {
  // An absent key is ignored; otherwise id leaves the key's set, and the key goes once its set is
  // empty.
  const auto found = index.find(key);
  if (found == index.end()) return;
  found->second.erase(id);
  if (found->second.empty()) index.erase(found);
}

}  // namespace

std::shared_ptr<RPCMobileDevice> RPCMobileDeviceList::findOf(const RPC::ClientSession* session,
                                                             const std::string& uuid) const {
  const auto found = mByDevice.find(Key(session, uuid));
  if (found == mByDevice.end()) return nullptr;
  // When several objects share a session and uuid, the one whose id comes last in the set's order
  // is returned.
  return mEntries.at(*found->second.rbegin()).object;
}

void RPCMobileDeviceList::add(const std::shared_ptr<RPCMobileDevice>& object, const RPC::ClientSession* session,
                              const std::string& uuid) {
  const RPC::RemoteId id = object->getRemoteId();
  // Removing first turns add into a replace: re-adding an id under a new session or uuid leaves no
  // stale ids in the side indexes.
  remove(id);
  mEntries[id] = Entry{object, session, uuid};
  mByDevice[Key(session, uuid)].insert(id);
  mBySession[session].insert(id);
}

void RPCMobileDeviceList::remove(const RPC::RemoteId& id) {
  const auto found = mEntries.find(id);
  if (found == mEntries.end()) return;
  EraseFrom(mByDevice, Key(found->second.owner, found->second.uuid), id);
  EraseFrom(mBySession, found->second.owner, id);
  mEntries.erase(found);
}

const RPC::ClientSession* RPCMobileDeviceList::sessionOf(const RPC::RemoteId& id) const {
  const auto found = mEntries.find(id);
  return found == mEntries.end() ? nullptr : found->second.owner;
}

std::vector<std::shared_ptr<RPCMobileDevice>> RPCMobileDeviceList::objectsOf(const RPC::ClientSession* session) const {
  std::vector<std::shared_ptr<RPCMobileDevice>> objects;
  // A null session means every session: all entries are returned.
  if (!session) {
    objects.reserve(mEntries.size());
    for (const auto& entry : mEntries) objects.push_back(entry.second.object);
    return objects;
  }
  const auto found = mBySession.find(session);
  if (found == mBySession.end()) return objects;
  objects.reserve(found->second.size());
  // at() always finds the id, because add and remove change the entries and the side indexes
  // together.
  for (const auto& id : found->second) objects.push_back(mEntries.at(id).object);
  return objects;
}

}  // namespace Calverin
