/*
 * Draws uniform random numbers between two bounds; each overload owns its own Mersenne Twister
 * behind its own mutex, seeded from std::random_device on first use. Integer results include both
 * bounds, and double results scale a draw in [0, 1) onto the range.
 */
#include <Calverin/Stack/Random.h>

#include <cmath>
#include <cstdint>
#include <mutex>
#include <random>

namespace Calverin {
namespace Stack {

namespace {

// One generator per overload, so that the overloads never contend.
struct Generator {
  std::mutex mMutex;
  std::mt19937 mEngine;
  bool mSeeded = false;

  // Called with mMutex held.
  std::mt19937& engine() {
    if (!mSeeded) {
      static std::random_device device("default");
      mEngine.seed(device());
      mSeeded = true;
    }
    return mEngine;
  }
};

template <typename T>
T UniformInteger(Generator& generator, T lower, T upper) {
  std::lock_guard<std::mutex> lock(generator.mMutex);
  // uniform_int_distribution includes both ends, so GetRandomNumber(1, 6) can return any of 1
  // through 6; lower must not exceed upper.
  return std::uniform_int_distribution<T>(lower, upper)(generator.engine());
}

}  // namespace

int GetRandomNumber(int lower, int upper) {
  static Generator generator;
  return UniformInteger(generator, lower, upper);
}

long GetRandomNumber(long lower, long upper) {
  static Generator generator;
  return UniformInteger(generator, lower, upper);
}

unsigned int GetRandomNumber(unsigned int lower, unsigned int upper) {
  static Generator generator;
  return UniformInteger(generator, lower, upper);
}

unsigned long GetRandomNumber(unsigned long lower, unsigned long upper) {
  static Generator generator;
  return UniformInteger(generator, lower, upper);
}

double GetRandomNumber(double lower, double upper) {
  static Generator generator;
  double u;
  {
    std::lock_guard<std::mutex> lock(generator.mMutex);
    auto& engine = generator.engine();
    const double x1 = engine();
    const double x2 = engine();
    // 53 random bits from two 32-bit draws; rounding may reach 1, which is excluded.
    u = (x1 + x2 * 4294967296.0) / 18446744073709551616.0;
  }
  // nextafter gives the largest double below 1, which keeps u in [0, 1).
  if (u >= 1.0) u = std::nextafter(1.0, 0.0);
  // With lower 2, upper 4 and u 0.25, this returns 2.5.
  return lower + (upper - lower) * u;
}

}  // namespace Stack
}  // namespace Calverin
