#pragma once

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Stack/TCPOptions.h>
#include <Calverin/Controllers/TCPCAASupport.h>

#include <cstdint>
#include <string>

// The TCP option settings that the HTTP controllers offer alike, on the options they keep.
namespace Calverin {
namespace TCPOptionSettings {

// ConfigError outside 1..65535.
inline void SetMaximumSegmentSize(Stack::TCPOptions& o, int size) {
  if (size < 1 || size > 65535)
    throw Communication::ConfigError(std::string("Maximum segment size should be a value between 1 and 65535."));
  o.mMaximumSegmentSize = static_cast<std::uint16_t>(size);
}

// 65535 while none is set.
inline int MaximumSegmentSize(const Stack::TCPOptions& o) { return o.mMaximumSegmentSize ? o.mMaximumSegmentSize : 65535; }

inline void SetInitialWindowSize(Stack::TCPOptions& o, int window) {
  o.mInitialWindowSize = static_cast<std::uint16_t>(window);
  o.updateReceiveWindow();
}

inline void SetWindowScaling(Stack::TCPOptions& o, bool enabled) {
  o.mWindowScaleEnabled = enabled;
  o.updateReceiveWindow();
}

// The client names of the algorithms; an unknown name leaves the options as they were.
inline void SetCongestionAvoidanceAlgorithm(Stack::TCPOptions& o, const std::string& name) {
  o.mCongestionAvoidanceAlgorithm = Communication::TCP::ConvertCongestionAvoidanceAlgorithm(name);
}

inline std::string CongestionAvoidanceAlgorithm(const Stack::TCPOptions& o) {
  return Communication::TCP::ConvertCongestionAvoidanceAlgorithm(o.mCongestionAvoidanceAlgorithm);
}

}  // namespace TCPOptionSettings
}  // namespace Calverin
