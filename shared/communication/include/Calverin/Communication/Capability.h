#pragma once

#include <Calverin/Communication/CapabilityType.h>
#include <Calverin/RPC/Pack.h>

#include <string>
#include <utility>

namespace Calverin {
namespace Communication {

// One capability without its value: its type, fixed description and a version text.
class BaseCapability {
 public:
  BaseCapability(CapabilityType type, std::string version)
      : mType(type), mDescription(CapabilityDescription(type)), mVersion(std::move(version)) {}
  virtual ~BaseCapability() = default;
  BaseCapability(const BaseCapability&) = default;
  BaseCapability& operator=(const BaseCapability&) = default;

  CapabilityType mType;
  std::string mDescription;
  std::string mVersion;
};

// T is bool, long or std::string.
template <typename T>
class Capability : public BaseCapability {
 public:
  Capability(CapabilityType type, T value, std::string version)
      : BaseCapability(type, std::move(version)), mValue(std::move(value)) {}

  T mValue;
};

// LIST[INT32 type, value, STRING description, STRING version].
template <typename T>
RPC::RecursiveAttribute Pack(const Capability<T>& capability) {
  return RPC::Detail::PackStruct(capability.mType, capability.mValue, capability.mDescription,
                                 capability.mVersion);
}

}  // namespace Communication
}  // namespace Calverin
