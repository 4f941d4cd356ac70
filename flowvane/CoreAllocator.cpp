/*
 * Keeps a list of usable CPU cores, gathered per NUMA node at construction, and hands them out in
 * two ways: shared, where the least used core wins and the requested node is preferred, or
 * exclusively, where a core is reserved for one user. claimCore reserves a named core,
 * allocateExclusiveCore takes the first untouched core of a node, and countFreeCores counts the
 * untouched ones. All of these read and change the same uses counter and exclusive flag of each
 * Core, so a core that is already shared cannot be claimed later.
 */
#include <Calverin/CoreAllocator.h>
#include <Calverin/HostFacts.h>
#include <Calverin/Logging/LogHelper.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace Calverin {

// On node 0 the first reported core is dropped. On the other nodes the first core is moved to the
// end, so first-fit searches reach it last: node 1 with cores {8,9,10} is stored as {9,10,8}.
CoreAllocator::CoreAllocator() {
  const std::uint32_t nodes = GetNumberOfNumaNodes();
  for (std::uint32_t node = 0; node < nodes; ++node) {
    std::vector<std::uint32_t> cores = GetCoreList(node);
    if (!cores.empty()) {
      if (node == 0)
        cores.erase(cores.begin());  // left to the system
      else
        std::rotate(cores.begin(), cores.begin() + 1, cores.end());  // handed out last
    }
    for (std::uint32_t id : cores) {
      mCores.push_back(Core{node, id, 0, false});
      FV_LOG(TRACE) << "############### ADD CPU: Node=" << node << " Core=" << id;
    }
  }
}

std::uint32_t CoreAllocator::allocateCore(std::uint32_t node) {
  if (mCores.empty())
    throw std::runtime_error("CoreAllocator::allocateCore: the host reports no usable core!");
  // Fewer uses first; among equally used cores one on the node; then allocation order.
  Core* best = nullptr;
  std::int64_t bestScore = 0;
  for (auto& core : mCores) {
    // Exclusive cores are never shared, whatever their score.
    if (core.exclusive) continue;
    // Each use costs 4 and being off the node costs 2, so any use outweighs locality. An unused
    // core on another node scores -2 and beats a core on the node with one use, which scores -4.
    // An unused core on the node scores 0. The strict > keeps the earliest core among equal
    // scores.
    const std::int64_t score = -4 * std::int64_t(core.uses) - (core.node == node ? 0 : 2);
    if (!best || score > bestScore) {
      best = &core;
      bestScore = score;
    }
  }
  if (!best) throw std::runtime_error("CoreAllocator::allocateCore: all cores are marked as claimed!");
  ++best->uses;
  ++mAllocations;
  return best->id;
}

void CoreAllocator::claimCore(std::uint32_t id, const std::string& claimant) {
  auto core = std::find_if(mCores.begin(), mCores.end(), [id](const Core& c) { return c.id == id; });
  // Ids that are not in the list are accepted without any effect.
  if (core == mCores.end()) return;  // not a core we hand out: nothing to reserve
  if (core->exclusive) {
    std::string claims;
    const auto first = mClaimants.find(id);
    // The first claimant is named only when it was recorded, because an empty claimant is never
    // stored.
    if (first != mClaimants.end() && !claimant.empty())
      claims = " (by " + first->second + " and again by " + claimant + ")";
    else if (!claimant.empty())
      claims = " (again by " + claimant + ")";
    throw std::runtime_error("CoreAllocator::claimCore: coreid already claimed: " + std::to_string(id) + claims);
  }
  // A core already handed out by allocateCore cannot be made exclusive.
  if (core->uses != 0)
    throw std::runtime_error("CoreAllocator::claimCore: coreid already in use: " + std::to_string(id));
  core->uses = 1;
  core->exclusive = true;
  ++mAllocations;
  if (!claimant.empty()) mClaimants[id] = claimant;
}

// First fit in list order. Unlike allocateCore and claimCore, this leaves mAllocations unchanged.
std::uint32_t CoreAllocator::allocateExclusiveCore(std::uint32_t node) {
  for (auto& core : mCores) {
    if (core.node == node && !core.exclusive && core.uses == 0) {
      core.uses = 1;
      core.exclusive = true;
      return core.id;
    }
  }
  throw std::runtime_error("CoreAllocator::allocateExclusiveCore: failed to find a free core on node " +
                           std::to_string(node) + ". Please check the cpu configuration in flowvane_cfg.xml.");
}

// A core counts as free only when it is neither exclusive nor used at all.
std::uint32_t CoreAllocator::countFreeCores(std::uint32_t node) const {
  return static_cast<std::uint32_t>(std::count_if(mCores.begin(), mCores.end(), [node](const Core& c) {
    return c.node == node && !c.exclusive && c.uses == 0;
  }));
}

}  // namespace Calverin
