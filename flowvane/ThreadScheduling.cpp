#include <Calverin/Engine/ThreadScheduling.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace Calverin {
namespace {

constexpr uint64_t kShortestSlice = 100000;  // nanoseconds: the shortest the scheduler grants

// The policy and, for a normal or batch thread, its slice (0: the default); the niceness stays.
void SetScheduling(uint32_t policy, uint64_t slice) {
  struct {  // the system's struct sched_attr, first version; the C library has no declaration
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime;
    uint64_t deadline;
    uint64_t period;
  } attributes{};
  static_assert(sizeof attributes == 48, "the first version of struct sched_attr");
  attributes.size = sizeof attributes;
  attributes.policy = policy;
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, 0);  // the calling thread's, which the call would reset
  attributes.nice = errno == 0 ? nice : 0;
  attributes.runtime = slice;
  syscall(SYS_sched_setattr, 0, &attributes, 0U);
}

}  // namespace

void RequestShortTimeSlice() { SetScheduling(SCHED_OTHER, kShortestSlice); }

void BecomeBatchThread() { SetScheduling(SCHED_BATCH, 0); }

}  // namespace Calverin
