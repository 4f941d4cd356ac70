/*
 * Tests Get on futures. A future that never becomes ready throws FutureTimeout once the limit
 * passes, and Get logs exactly one warning naming the throwing statement in Future.h. A ready
 * future gives back its value, and a future holding an exception rethrows it. Get accepts the
 * limit as plain milliseconds or as a chrono duration.
 */
#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/Scheduler.h>

#include <LogCapture.h>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace Calverin::Stack;
using Calverin::Testing::LogCapture;

TEST(Get, TimesOutWithTheRaiseLine) {
  LogCapture capture(Calverin::Logging::WARNING);
  std::promise<int> never;
  auto f = never.get_future();
  try {
    Get(f, 20);
    FAIL() << "no time-out";
  } catch (const FutureTimeout& e) {
    EXPECT_STREQ(e.what(), "FutureTimeout");
    EXPECT_EQ(e.getArgString(), "");
  }
  const auto lines = capture.texts();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Future.h:"), std::string::npos) << lines[0];
  // The warning ends with the raising statement, so its 21-character tail ": throw FutureTimeout"
  // is compared.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 21), ": throw FutureTimeout") << lines[0];
}

TEST(Get, ReturnsValuesAndRethrows) {
  auto ready = MakeReadyFuture(std::string("x"));
  EXPECT_EQ(Get(ready, std::chrono::milliseconds(10)), "x");
  auto done = MakeReadyFuture();
  Get(done, 10);
  auto failed = MakeExceptionalFuture<int>(std::make_exception_ptr(std::range_error("r")));
  EXPECT_THROW(Get(failed, 10), std::range_error);
}

TEST(Get, DeferredFutureWarnsAndWaits) {
  LogCapture capture(Calverin::Logging::WARNING);
  auto deferred = std::async(std::launch::deferred, [] { return 5; });
  // Even a 1 ms limit returns 5, because a deferred task is waited for instead of timing out.
  EXPECT_EQ(Get(deferred, 1), 5);
  EXPECT_TRUE(capture.contains("Calling Get() for deferred task. This may hang infinitely!"));
}
