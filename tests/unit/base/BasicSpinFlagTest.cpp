#include <Calverin/BasicSpinFlag.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace Calverin {
namespace {

// The two waiting policies in use: the packet engine's and the stack worker's timer table's.
using EngineFlag = BasicSpinFlag<SpinPolicy::YieldEvery<1024>>;
using TableFlag = BasicSpinFlag<SpinPolicy::YieldFrom<100>>;

template <typename Flag>
class BasicSpinFlagTest : public ::testing::Test {};
using Flags = ::testing::Types<EngineFlag, TableFlag>;
TYPED_TEST_SUITE(BasicSpinFlagTest, Flags);

// Threads taking turns on a plain counter lose no increment: the flag excludes, and what one
// holder wrote is seen by the next.
TYPED_TEST(BasicSpinFlagTest, ExcludesAndHandsOverWhatTheHolderWrote) {
  TypeParam flag;
  long counter = 0;
  constexpr int kThreads = 4, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard<TypeParam> guard(flag);
        counter = counter + 1;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);
  EXPECT_FALSE(flag.is_locked());
  EXPECT_TRUE(flag.try_lock());
  EXPECT_FALSE(flag.try_lock());
  flag.unlock();
}

// When a waiter gives up its core instead of pausing, by its count of attempts.
TEST(SpinPolicy, YieldsWhereEachUserAsked) {
  struct Case {
    unsigned spins;
    bool every1024;
    bool from100;
  };
  const Case cases[] = {{1, false, false},    {99, false, false},   {100, false, true},   {101, false, true},
                        {1023, false, true},  {1024, true, true},   {1025, false, true},  {2048, true, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(SpinPolicy::YieldEvery<1024>::yieldNow(c.spins), c.every1024) << c.spins;
    EXPECT_EQ(SpinPolicy::YieldFrom<100>::yieldNow(c.spins), c.from100) << c.spins;
  }
}

}  // namespace
}  // namespace Calverin
