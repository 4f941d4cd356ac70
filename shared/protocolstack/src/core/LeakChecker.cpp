#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Demangle.h>
#include <Calverin/Stack/InstanceCounter.h>
#include <Calverin/Stack/LeakChecker.h>

namespace Calverin {
namespace Stack {

LeakChecker& LeakChecker::Get() {
  // The logger must outlive the checker: make it first so it is destroyed last.
  static Logging::Logger& logger = Logging::Logger::Instance();
  (void)logger;
  static LeakChecker instance;
  return instance;
}

std::atomic<bool>* LeakChecker::add(InstanceCounter* counter) {
  std::lock_guard<std::mutex> lock(mMutex);
  mCounters.push_back(counter);
  return &mChanged;
}

void LeakChecker::report() {
  if (!mChanged.exchange(false)) return;
  std::lock_guard<std::mutex> lock(mMutex);
  for (const InstanceCounter* counter : mCounters) {
    const auto count = counter->getCount();
    if (count <= 0) continue;
    FV_LOG(CRITICAL) << "*** LeakChecker: " << counter->getClassName() << ": " << count
                     << " instances in memory";
  }
}

InstanceCounter::InstanceCounter(const std::type_info& type)
    : mType(type), mCount(0), mChanged(LeakChecker::Get().add(this)) {}

std::string InstanceCounter::getClassName() const {
  const char* name = mType.name();
  if (*name == '*') ++name;  // marks a type local to a translation unit
  return Demangle(name, WithNamespaces);
}

}  // namespace Stack
}  // namespace Calverin
