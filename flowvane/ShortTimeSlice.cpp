#include <Calverin/Engine/ShortTimeSlice.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace Calverin {
namespace {

constexpr uint64_t kShortestSlice = 100000;  // nanoseconds: the shortest the scheduler grants

}  // namespace

void RequestShortTimeSlice() {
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
  attributes.policy = SCHED_OTHER;
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, 0);  // the calling thread's, which the call would reset
  attributes.nice = errno == 0 ? nice : 0;
  attributes.runtime = kShortestSlice;  // the slice of a normal thread
  syscall(SYS_sched_setattr, 0, &attributes, 0U);
}

}  // namespace Calverin
