/*
 * Checks Function and the future helpers. Copies of a Function share one callable and its captured
 * state, which lives until the last copy is released, and an empty Function throws
 * std::bad_function_call. SetPromise stores either a call's result or the exception it threw in a
 * promise. MakeReadyFuture and MakeExceptionalFuture return futures that are ready at once.
 */
#include <Calverin/Stack/Function.h>
#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/Internal.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace Calverin::Stack;

TEST(Function, CopiesShareOneTarget) {
  int calls = 0;
  Function<int(int)> f = [&calls, counter = 0](int x) mutable {
    ++calls;
    return x + ++counter;
  };
  // Copying shares the target rather than duplicating it, so the second call sees the counter
  // already at 1: 10 + 2 = 12.
  Function<int(int)> copy = f;
  EXPECT_EQ(f(10), 11);
  EXPECT_EQ(copy(10), 12);  // the same captured counter
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(static_cast<bool>(copy));
}

TEST(Function, CapturedStateLivesUntilTheLastCopy) {
  auto state = std::make_shared<int>(5);
  std::weak_ptr<int> watch = state;
  Function<void(Internal)> last;
  {
    Function<void(Internal)> first = [state](Internal) { ++*state; };
    // From here the Function copies hold the only owner of the int, so watch expiring tracks their
    // lifetime.
    state.reset();
    last = first;
  }
  EXPECT_FALSE(watch.expired());
  last(Internal{});
  EXPECT_EQ(*watch.lock(), 6);
  // Dropping the last copy releases the lambda and the shared_ptr it captured.
  last = nullptr;
  EXPECT_TRUE(watch.expired());
}

TEST(Function, EmptyOneThrowsBadFunctionCall) {
  Function<void(Internal)> empty;
  EXPECT_FALSE(static_cast<bool>(empty));
  EXPECT_THROW(empty(Internal{}), std::bad_function_call);
  Function<void(Internal, Function<void(Internal)>)> close;
  EXPECT_THROW(close(Internal{}, Function<void(Internal)>()), std::bad_function_call);
}

TEST(SetPromise, StoresResultOrException) {
  std::promise<int> value;
  SetPromise(value, [](int a, int b) { return a * b; }, 6, 7);
  EXPECT_EQ(value.get_future().get(), 42);

  std::promise<void> done;
  bool ran = false;
  SetPromise(done, [&ran] { ran = true; });
  done.get_future().get();
  EXPECT_TRUE(ran);

  std::promise<int> failed;
  // The thrown int itself, not a wrapped error, must come back out of get().
  SetPromise(failed, []() -> int { throw 17; });
  auto f = failed.get_future();
  try {
    f.get();
    FAIL();
  } catch (int code) {
    EXPECT_EQ(code, 17);
  }
}

TEST(ReadyFutures, HoldValueOrException) {
  auto v = MakeReadyFuture(std::make_unique<int>(3));
  EXPECT_EQ(v.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(*v.get(), 3);
  auto e = MakeExceptionalFuture<void>(std::make_exception_ptr(std::out_of_range("x")));
  EXPECT_THROW(e.get(), std::out_of_range);
}
