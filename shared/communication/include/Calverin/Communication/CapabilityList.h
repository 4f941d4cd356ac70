#pragma once

#include <Calverin/Communication/Capability.h>

#include <vector>

namespace Calverin {
namespace Communication {

// The capabilities of a port or device, by value type, each in the creator's order.
class CapabilityList {
 public:
  CapabilityList() = default;
  CapabilityList(std::vector<Capability<bool>>& bools, std::vector<Capability<long>>& integers,
                 std::vector<Capability<std::string>>& texts)
      : mBoolCapabilities(bools), mIntegerCapabilities(integers), mTextCapabilities(texts) {}

  std::vector<Capability<bool>> mBoolCapabilities;
  std::vector<Capability<long>> mIntegerCapabilities;
  std::vector<Capability<std::string>> mTextCapabilities;
};

// LIST[bool capabilities, integer capabilities, text capabilities].
inline RPC::RecursiveAttribute Pack(const CapabilityList& list) {
  return RPC::Detail::PackStruct(list.mBoolCapabilities, list.mIntegerCapabilities, list.mTextCapabilities);
}

}  // namespace Communication
}  // namespace Calverin
