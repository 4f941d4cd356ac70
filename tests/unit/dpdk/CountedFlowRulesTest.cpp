#include <Calverin/Engine/CountedFlowRules.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace Calverin {
namespace {

int gRuleStore[8];

// One step on the rules of keys 7 and 9: made and destroyed are what the step handed
// to the device (rule number, -1 for none).
struct RuleStep {
  bool add;
  int key;
  bool deviceRefuses;  // for an add: the device gives no rule
  bool first;          // for an add: the key's first user
  CountedFlowRules<int, int*>::Removal removal;  // for a remove
  int remaining;       // users left after a shared removal
  int made;
  int destroyed;
  int countAfter;  // the key's users after the step, 0 without entry
};

using Removal = CountedFlowRules<int, int*>::Removal;

TEST(CountedFlowRulesTest, RulesGoWithTheFirstUserAndComeBackWithTheLast) {
  const RuleStep steps[] = {
      {true, 7, false, true, Removal::Unknown, 0, 0, -1, 1},
      {true, 7, false, false, Removal::Unknown, 0, -1, -1, 2},
      {true, 9, true, true, Removal::Unknown, 0, 1, -1, 1},      // refused: an entry without rule
      {false, 7, false, false, Removal::Shared, 1, -1, -1, 1},
      {false, 9, false, false, Removal::Last, 0, -1, -1, 0},     // nothing for the device to destroy
      {false, 9, false, false, Removal::Unknown, 0, -1, -1, 0},  // one remove too many
      {false, 7, false, false, Removal::Last, 0, -1, 0, 0},
      {true, 7, false, true, Removal::Unknown, 0, 2, -1, 1},     // back again: a new rule
      {false, 7, false, false, Removal::Last, 0, -1, 2, 0},
  };
  CountedFlowRules<int, int*> rules;
  int nextRule = 0;
  int index = 0;
  for (const RuleStep& step : steps) {
    SCOPED_TRACE(index++);
    int made = -1;
    int destroyed = -1;
    if (step.add) {
      const bool first = rules.add(step.key, [&]() -> int* {
        made = nextRule++;
        return step.deviceRefuses ? nullptr : &gRuleStore[made];
      });
      EXPECT_EQ(step.first, first);
    } else {
      int remaining = -1;
      const Removal removal =
          rules.remove(step.key, [&](int* rule) { destroyed = static_cast<int>(rule - gRuleStore); }, remaining);
      EXPECT_EQ(step.removal, removal);
      if (removal == Removal::Shared) EXPECT_EQ(step.remaining, remaining);
    }
    EXPECT_EQ(step.made, made);
    EXPECT_EQ(step.destroyed, destroyed);
    const auto found = rules.entries().find(step.key);
    EXPECT_EQ(step.countAfter, found == rules.entries().end() ? 0 : found->second.mCount);
  }
  EXPECT_TRUE(rules.entries().empty());
}

}  // namespace
}  // namespace Calverin
