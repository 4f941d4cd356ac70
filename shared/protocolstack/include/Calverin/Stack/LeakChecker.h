#pragma once

#include <atomic>
#include <mutex>
#include <vector>

namespace Calverin {
namespace Stack {

class InstanceCounter;

// The process-wide list of instance counters and its periodic report.
class LeakChecker {
 public:
  static LeakChecker& Get();

  // Logs one CRITICAL line per class with live instances, only when some
  // count changed since the previous report.
  void report();

  LeakChecker(const LeakChecker&) = delete;
  LeakChecker& operator=(const LeakChecker&) = delete;

 private:
  friend class InstanceCounter;
  LeakChecker() = default;
  std::atomic<bool>* add(InstanceCounter* counter);

  std::vector<InstanceCounter*> mCounters;
  std::atomic<bool> mChanged{false};
  std::mutex mMutex;  // guards mCounters
};

}  // namespace Stack
}  // namespace Calverin
