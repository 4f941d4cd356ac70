#pragma once

#include <cstdint>
#include <mutex>
#include <random>

namespace Calverin {
namespace Stack {

// A 32-bit Mersenne Twister shared by the stack threads of all ports: seeded once, on the
// first draw, from std::random_device("default"); every draw is serialised by a mutex.
// Keep one instance per purpose (a function-local static), so purposes never contend.
class SeededEngine {
 public:
  // Uniform over the whole 32-bit range.
  std::uint32_t operator()() { return upTo(0xFFFFFFFFu); }

  // Uniform over [0, upper].
  std::uint32_t upTo(std::uint32_t upper) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mSeeded) {
      std::random_device device("default");
      mEngine.seed(device());
      mSeeded = true;
    }
    return std::uniform_int_distribution<std::uint32_t>(0, upper)(mEngine);
  }

 private:
  std::mutex mMutex;
  std::mt19937 mEngine;
  bool mSeeded = false;
};

}  // namespace Stack
}  // namespace Calverin
