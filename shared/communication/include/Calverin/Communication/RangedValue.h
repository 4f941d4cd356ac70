#pragma once

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/RPC/Pack.h>

#include <limits>

namespace Calverin {
namespace Communication {

// A command argument that must lie in [Min, Max]; a default-made one holds Min.
template <typename T, T Min, T Max>
class RangedValue {
 public:
  RangedValue() : mValue(Min) {}
  // Throws InvalidConfig made from the value when it is out of range.
  explicit RangedValue(T value) : mValue(Check(value)) {}

  T get() const { return mValue; }
  operator T() const { return mValue; }

  static T Check(T value) {
    if (value < Min || value > Max) throw InvalidConfig(value);
    return value;
  }

 private:
  T mValue;
};

// The ranged arguments of the command families: durations in nanoseconds (time-outs,
// maximum durations) and numbers of retries.
using PositiveDuration = RangedValue<long, 1, std::numeric_limits<long>::max()>;
using RetryCount = RangedValue<int, 1, std::numeric_limits<int>::max()>;

template <typename T, T Min, T Max>
void Unpack(const RPC::RecursiveAttribute& tree, RangedValue<T, Min, Max>& out) {
  T value{};
  RPC::Unpack(tree, value);
  out = RangedValue<T, Min, Max>(value);
}

}  // namespace Communication
}  // namespace Calverin
