#pragma once

#include <Calverin/MobileDevice.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Calverin {

// Every device that has made contact, by uuid (byte-wise order); entries are never removed.
// The device server's thread adds devices while the RPC thread reads, so every operation
// runs under the list's mutex. The devices handed out guard their own state. Every contact
// looks its device up, so lookups go through a hash index beside the ordered map.
class MobileDeviceList {
 public:
  MobileDeviceList() = default;
  ~MobileDeviceList() = default;

  MobileDeviceList(const MobileDeviceList&) = delete;
  MobileDeviceList& operator=(const MobileDeviceList&) = delete;

  std::vector<std::string> getIdentifiers() const;
  std::size_t size() const;
  // Throws Communication::UnknownMobileDevice (message: the uuid) for a uuid not listed.
  std::shared_ptr<MobileDevice> find(const std::string& uuid) const;
  // A new device for the uuid, replacing a listed one (whose holders keep it alive).
  std::shared_ptr<MobileDevice> add(const std::string& uuid);
  std::shared_ptr<MobileDevice> getOrCreate(std::string uuid);

 private:
  std::shared_ptr<MobileDevice> addLocked(std::string uuid);

  mutable std::mutex mMutex;
  using Devices = std::map<std::string, std::shared_ptr<MobileDevice>>;
  Devices mDevices;
  // mDevices' entries by views of their keys: no entry is ever removed, so both stay valid.
  std::unordered_map<std::string_view, Devices::iterator> mIndex;
};

}  // namespace Calverin
