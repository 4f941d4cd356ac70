/*
 * A signal handler records the latest signal number, and other code polls it; 0 means none
 * recorded yet.
 */
#include <Calverin/StopSignal.h>

#include <atomic>

namespace Calverin {

namespace {
std::atomic<int> sRecordedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch lock-free atomics");
}  // namespace

void onSignal(int signal) { sRecordedSignal.store(signal); }

int recordedSignal() { return sRecordedSignal.load(); }

}  // namespace Calverin
