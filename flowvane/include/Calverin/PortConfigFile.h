#pragma once

#include <Calverin/ConfigFile.h>
#include <Calverin/InterfaceDescriptor.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Calverin {

// Reader of port_cfg.xml: the physical interfaces, sorted by their PCI position.
class PortConfigFile : public ConfigFile {
 public:
  explicit PortConfigFile(const std::string& fileName);
  void Process() override;
  ~PortConfigFile() override = default;

  // Sorted list of the last Process(); read on the thread that ran it.
  const std::vector<InterfaceDescriptor>& GetInterfaces() const { return mInterfaces; }
  std::uint32_t GetNumberOfTrunkingInterfaces() const;
  std::uint32_t GetNumberOfNonTrunkingInterfaces() const;

  // Order of the list: two "enp" names by bus, slot and function (a missing function
  // counts as 0), then as text; any other pair as text.
  static bool CompareInterfaceNames(const std::string& a, const std::string& b);

  // Limit on a trunk's port count: its VLAN (index + offset + 2) must fit in 12 bits anyway.
  static constexpr std::uint32_t kMaxTrunkPorts = 4094;

 private:
  mutable std::mutex mMutex;
  std::uint32_t mTrunkCount = 0;
  std::uint32_t mNonTrunkCount = 0;
  std::vector<InterfaceDescriptor> mInterfaces;
};

// Reads "port_cfg.xml" afresh and returns its sorted interface list.
std::vector<InterfaceDescriptor> GetInterfaceDescriptors();

}  // namespace Calverin
