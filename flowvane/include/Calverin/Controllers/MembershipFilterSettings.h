#pragma once

#include <mutex>
#include <utility>
#include <vector>

namespace Calverin {

// The filter mode and source list that a listen schedule applies (IGMP, MLD): written on the
// RPC thread at any time, read as one copy by a run on the stack thread.
template <typename Mode, typename Address>
class MembershipFilterSettings {
 public:
  explicit MembershipFilterSettings(Mode mode) : mMode(mode) {}

  void setFilterMode(Mode mode) {
    const std::lock_guard<std::mutex> lock(mMutex);
    mMode = mode;
  }
  void setSourceList(std::vector<Address> sources) {
    const std::lock_guard<std::mutex> lock(mMutex);
    mSources = std::move(sources);
  }
  Mode getFilterMode() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mMode;
  }
  std::vector<Address> getSourceList() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mSources;
  }
  // Both, taken together.
  std::pair<Mode, std::vector<Address>> get() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return {mMode, mSources};
  }

 private:
  mutable std::mutex mMutex;
  Mode mMode;
  std::vector<Address> mSources;
};

}  // namespace Calverin
