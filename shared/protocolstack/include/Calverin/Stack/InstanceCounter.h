#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <typeindex>
#include <typeinfo>

namespace Calverin {
namespace Stack {

// The live-instance count of one class. Registers itself with the leak checker
// when constructed and stays registered for the life of the process.
class InstanceCounter {
 public:
  explicit InstanceCounter(const std::type_info& type);
  InstanceCounter(const InstanceCounter&) = delete;
  InstanceCounter& operator=(const InstanceCounter&) = delete;

  // The class's demangled name with its namespaces.
  std::string getClassName() const;
  std::int64_t getCount() const { return mCount.load(); }

  void increment() {
    mCount.fetch_add(1);
    mChanged->store(true);
  }
  void decrement() {
    mCount.fetch_sub(1);
    mChanged->store(true);
  }

 private:
  std::type_index mType;
  std::atomic<std::int64_t> mCount;
  std::atomic<bool>* mChanged;
};

}  // namespace Stack
}  // namespace Calverin
