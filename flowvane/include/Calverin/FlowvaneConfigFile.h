#pragma once

#include <Calverin/CPUConfig.h>
#include <Calverin/ConfigFile.h>
#include <Calverin/CoreAllocator.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace Calverin {

// Reader of flowvane_cfg.xml: log level, debug capture switch and an optional CPU plan.
// An empty plan (no node) means the caller generates one (CPUConfig::GenerateConfig).
class FlowvaneConfigFile : public ConfigFile {
 public:
  explicit FlowvaneConfigFile(const std::string& fileName);
  void Process() override;
  ~FlowvaneConfigFile() override = default;

  const std::string& GetLogLevel() const { return mLogLevel; }
  bool GetLowLevelCapture() const { return mLowLevelCapture; }
  const CPUConfig& GetCPUConfig() const { return mCPUConfig; }

  // Stands for one core that the allocator chooses ("#N" lists) until the plan is resolved.
  static constexpr std::int32_t kPlaceholder = std::numeric_limits<std::int32_t>::min();

  // "#N": N placeholders; otherwise ParseExplicitCoreList.
  static std::vector<std::int32_t> ParseCoreList(CoreAllocator& allocator, const std::string& text,
                                                 const std::string& claimant = std::string());
  // "a,b,c": each core is claimed at once, for the claimant (see CoreAllocator::claimCore).
  static std::vector<std::int32_t> ParseExplicitCoreList(CoreAllocator& allocator, const std::string& text,
                                                         const std::string& claimant = std::string());

 private:
  std::string mLogLevel;
  bool mLowLevelCapture = false;
  CPUConfig mCPUConfig;
};

// Reads "flowvane_cfg.xml" afresh and returns its debug capture switch.
bool GetDebugCaptureEnabled();

}  // namespace Calverin
