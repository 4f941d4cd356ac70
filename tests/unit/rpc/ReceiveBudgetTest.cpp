#include <Calverin/RPC/MessageProtocol/ReceiveBudget.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using Calverin::RPC::MessageProtocol::ReceiveBudget;

TEST(ReceiveBudget, SharesGrowWithinTheLimitAndGiveBackWhatTheyHold) {
  auto budget = std::make_shared<ReceiveBudget>(1000);
  std::string first = "abc";
  std::string second;
  {
    ReceiveBudget::Share a(budget);
    ReceiveBudget::Share b(budget);
    ASSERT_TRUE(a.grow(first, 600));
    EXPECT_EQ(first, "abc");
    EXPECT_EQ(first.capacity(), 600u);
    EXPECT_EQ(budget->used(), 600u);
    // Growth that the limit cannot take changes neither the buffer nor the budget.
    EXPECT_FALSE(b.grow(second, 401));
    EXPECT_EQ(second.capacity(), std::string().capacity());
    EXPECT_EQ(budget->used(), 600u);
    ASSERT_TRUE(b.grow(second, 400));
    EXPECT_EQ(budget->used(), 1000u);
    // Room it has already costs nothing more.
    EXPECT_TRUE(b.grow(second, 300));
    // A small buffer gives its excess back and keeps its bytes.
    a.trim(first, 64);
    EXPECT_EQ(first, "abc");
    EXPECT_LT(first.capacity(), 64u);
    EXPECT_EQ(budget->used(), 400u + a.held());
    // A buffer above what it may keep holds on to its room.
    second.assign(200, 'x');
    b.trim(second, 100);
    EXPECT_EQ(b.held(), 400u);
  }
  EXPECT_EQ(budget->used(), 0u);
}

TEST(ReceiveBudget, AShareWithoutBudgetOnlyCounts) {
  ReceiveBudget::Share share(nullptr);
  std::string buffer;
  EXPECT_TRUE(share.grow(buffer, 1 << 20));
  EXPECT_EQ(share.held(), buffer.capacity());
}

TEST(ReceiveBudget, RefusalsAreLoggedAtMostOnceASecond) {
  ReceiveBudget budget(10);
  std::string reason;
  EXPECT_TRUE(budget.noteRefusal(reason));
  EXPECT_EQ(reason, "its incomplete message would exceed the budget of 10 bytes for the incomplete messages of "
                    "all connections");
  reason.clear();
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(budget.noteRefusal(reason));
  EXPECT_EQ(reason, "");
}
