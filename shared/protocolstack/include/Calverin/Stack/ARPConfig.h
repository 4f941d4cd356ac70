#pragma once

#include <Calverin/Stack/Internal.h>

#include <chrono>

namespace Calverin {
namespace Stack {

// How often and how far apart the ARP layer asks for a next hop.
class ARPConfig {
 public:
  void setRetryCount(Internal, int count) { mRetryCount = count; }
  int getMaxRetryCount(Internal) const { return mRetryCount; }
  void setRetryInterval(Internal, std::chrono::milliseconds interval) { mRetryInterval = interval; }
  std::chrono::milliseconds getRetryInterval(Internal) const { return mRetryInterval; }

 private:
  int mRetryCount = 10;
  std::chrono::milliseconds mRetryInterval{1000};
};

}  // namespace Stack
}  // namespace Calverin
