/*
 * Tracks the repeats of one membership state change. prepareRepetitions sets how many sends remain
 * after the first one, arm schedules the next send after a random delay, and repeated counts each
 * send down. When the count reaches zero, or cancel stops a change still repeating, the timer,
 * packet and record count are cleared and the promise handed out by started is fulfilled.
 */
#include <Calverin/Stack/MembershipStateChange.h>

#include <Calverin/Stack/FatalCheck.h>
#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/MembershipRandom.h>

#include <chrono>
#include <utility>

namespace Calverin {
namespace Stack {

std::future<void> MembershipStateChange::started(bool repeated) {
  // An unrepeated change needs no waiter, so its future is ready at once and mDone stays empty.
  if (!repeated) return MakeReadyFuture();
  mDone = std::make_unique<std::promise<void>>();
  return mDone->get_future();
}

bool MembershipStateChange::prepareRepetitions(std::uint8_t robustness) {
  CALVERIN_STACK_FATAL_CHECK(robustness != 0);
  CALVERIN_STACK_FATAL_CHECK(mRetransmitCount == 0);
  // Robustness 3 leaves two repeats; robustness 1 leaves none, so the state is cleared at once.
  mRetransmitCount = static_cast<std::uint8_t>(robustness - 1);
  if (mRetransmitCount != 0) return true;
  clear();
  return false;
}

void MembershipStateChange::arm(Internal in, MembershipClock& clock, long upperMilliseconds,
                                std::weak_ptr<const void> guard, Action action) {
  const auto due = clock.now() + std::chrono::milliseconds(DrawRetransmissionDelay(20, upperMilliseconds));
  mTimer.setTimer(in, clock, due, std::move(guard), std::move(action));
}

bool MembershipStateChange::repeated() {
  CALVERIN_STACK_FATAL_CHECK(mRetransmitCount != 0);
  if (--mRetransmitCount != 0) return true;
  clear();
  complete();
  return false;
}

void MembershipStateChange::cancel() {
  const bool pending = isRepeating();
  clear();
  // Only a change that was still repeating fulfils the waiter's promise.
  if (pending) complete();
}

void MembershipStateChange::clear() {
  mTimer.cancel();
  packet.reset();
  numberOfRecords = 0;
  mRetransmitCount = 0;
}

void MembershipStateChange::complete() {
  if (!mDone) return;
  mDone->set_value();
  mDone.reset();
}

}  // namespace Stack
}  // namespace Calverin
