#include <Calverin/Controllers/CompleteOnce.h>

#include <LogCapture.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Calverin;

namespace {

// What each call of a completion received: the value, or the failure's text.
struct Calls {
  std::vector<std::string> outcomes;
  CompleteOnce<int>::Callback callback() {
    return [this](std::future<int> f) {
      try {
        outcomes.push_back(std::to_string(f.get()));
      } catch (const std::exception& e) {
        outcomes.push_back(e.what());
      }
    };
  }
};

}  // namespace

TEST(CompleteOnce, FirstOutcomeWinsAndAnUncalledOneAnswersStopped) {
  Calls calls;
  {
    auto once = std::make_shared<CompleteOnce<int>>(calls.callback(), "test");
    auto copy = once;  // the copies a posted step and a layer's waiter would hold
    copy->complete(Stack::MakeReadyFuture(7));
    once->complete(Stack::MakeReadyFuture(8));
  }
  EXPECT_EQ(calls.outcomes, (std::vector<std::string>{"7"}));

  calls.outcomes.clear();
  { CompleteOnce<int> dropped(calls.callback(), "test"); }
  EXPECT_EQ(calls.outcomes, (std::vector<std::string>{"Stopped"}));

  // A completion that throws is logged and called no more.
  Testing::LogCapture log(Logging::ERROR);
  int runs = 0;
  {
    CompleteOnce<void> failing([&runs](std::future<void>) {
      ++runs;
      throw std::runtime_error("reply lost");
    }, "IPv6Controller::enableStatelessAutoConfiguration");
    failing.complete(Stack::MakeReadyFuture());
  }
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(log.contains("IPv6Controller::enableStatelessAutoConfiguration: callback failed: reply lost"));
}
