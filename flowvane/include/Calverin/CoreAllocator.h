#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Calverin {

// One usable core of the host.
struct Core {
  std::uint32_t node = 0;
  std::uint32_t id = 0;
  std::uint32_t uses = 0;      // how often it was handed out
  bool exclusive = false;      // reserved for one user, never handed out again
};

// Hands out the host's cores. The first core of node 0 is left to the system; on every
// other node the first core is handed out last.
class CoreAllocator {
 public:
  CoreAllocator();  // from the host facts (see HostFacts.h)

  // The least-used core, preferring the given node; it may be shared.
  std::uint32_t allocateCore(std::uint32_t node);
  // Reserves a listed core; unknown cores are accepted without reservation. The claimant
  // ("the rxcores of port enp3s0f0") is named when a second claim of the core is refused.
  void claimCore(std::uint32_t id, const std::string& claimant = std::string());
  // Reserves the first free core of the node.
  std::uint32_t allocateExclusiveCore(std::uint32_t node);

  const std::vector<Core>& getCores() const { return mCores; }
  // Cores handed out by allocateCore plus those reserved by claimCore.
  std::uint32_t getAllocations() const { return mAllocations; }
  // Cores of the node that are neither handed out nor reserved.
  std::uint32_t countFreeCores(std::uint32_t node) const;

 private:
  std::vector<Core> mCores;
  std::uint32_t mAllocations = 0;
  std::map<std::uint32_t, std::string> mClaimants;
};

}  // namespace Calverin
