/*
 * Waits up to 20 ms, yielding the core, until the combined visit count of the two flags differs
 * from the value the caller read. It returns true on that change and false at the deadline. The
 * sum is cut to 32 bits, so it compares the same way as the caller's value even after wrapping.
 */
#include <Calverin/Engine/LetWaiterIn.h>

#include <chrono>
#include <thread>

namespace Calverin {

bool LetWaiterIn(const SpinFlag& lock, const SpinFlag& bigLock, std::uint32_t visits) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  for (;;) {
    if (static_cast<std::uint32_t>(lock.getVisits() + bigLock.getVisits()) != visits) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
}

}  // namespace Calverin
