/*
 * Keeps the known mobile devices keyed by uuid, with mIndex pointing each uuid at its entry in
 * mDevices. Each public method holds mMutex for its whole body, and addLocked expects the caller
 * to hold it already.
 */
#include <Calverin/MobileDeviceList.h>

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/ThrowLog.h>

#include <utility>

namespace Calverin {

std::vector<std::string> MobileDeviceList::getIdentifiers() const {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<std::string> identifiers;
  identifiers.reserve(mDevices.size());
  for (const auto& entry : mDevices) identifiers.push_back(entry.first);
  return identifiers;
}

std::size_t MobileDeviceList::size() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mDevices.size();
}

std::shared_ptr<MobileDevice> MobileDeviceList::find(const std::string& uuid) const {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mIndex.find(uuid);
  // An unknown uuid goes to GH_THROW with UnknownMobileDevice rather than returning an empty
  // pointer.
  if (found == mIndex.end()) GH_THROW(UnknownMobileDevice, uuid);
  return found->second->second;
}

std::shared_ptr<MobileDevice> MobileDeviceList::add(const std::string& uuid) {
  std::lock_guard<std::mutex> lock(mMutex);
  return addLocked(uuid);
}

std::shared_ptr<MobileDevice> MobileDeviceList::getOrCreate(std::string uuid) {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mIndex.find(uuid);
  // Lookup and insertion run under one lock, so two callers racing on a new uuid get the same
  // device.
  if (found != mIndex.end()) return found->second->second;
  return addLocked(std::move(uuid));
}

std::shared_ptr<MobileDevice> MobileDeviceList::addLocked(std::string uuid) {
  // The device exists before the map changes, so a failed creation leaves the list as it was.
  auto device = std::make_shared<MobileDevice>(std::move(uuid));
  // For a uuid already present, insert_or_assign replaces the stored device and emplace leaves the
  // existing index entry as it is.
  const auto entry = mDevices.insert_or_assign(device->getUuid(), device).first;
  mIndex.emplace(entry->first, entry);
  return device;
}

}  // namespace Calverin
