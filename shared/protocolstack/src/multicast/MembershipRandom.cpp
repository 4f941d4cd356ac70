/*
 * Draws uniformly distributed random delays from two lazily seeded generators, each guarded by its
 * own mutex, one for answer delays and one for retransmission delays.
 */
#include <Calverin/Stack/MembershipRandom.h>

#include <mutex>
#include <random>

namespace Calverin {
namespace Stack {

namespace {

class SharedGenerator {
 public:
  // Seeds on the first draw, and both bounds are inclusive, so lower must not exceed upper.
  long draw(long lower, long upper) {
    const std::lock_guard<std::mutex> lock(mMutex);
    if (!mSeeded) {
      std::random_device device("default");
      mGenerator.seed(device());
      mSeeded = true;
    }
    return std::uniform_int_distribution<long>(lower, upper)(mGenerator);
  }

 private:
  std::mutex mMutex;
  std::mt19937 mGenerator;
  bool mSeeded = false;
};

}  // namespace

long DrawAnswerDelay(long lower, long upper) {
  static SharedGenerator generator;
  return generator.draw(lower, upper);
}

long DrawRetransmissionDelay(long lower, long upper) {
  static SharedGenerator generator;
  return generator.draw(lower, upper);
}

}  // namespace Stack
}  // namespace Calverin
