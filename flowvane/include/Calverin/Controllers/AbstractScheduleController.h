#pragma once

#include <Calverin/Controllers/ControllerInterface.h>
#include <Calverin/RPC/ServerObjectInterface.h>
#include <Calverin/Stack/Internal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace Calverin {

// One timed action of a traffic port, run on the port's stack thread at a start time plus
// its own initial wait. Every arming takes a ticket from the start counter; a stop moves
// the counter, so a run armed earlier sees the mismatch and does nothing.
class AbstractScheduleController : public virtual ControllerInterface, public virtual RPC::ServerObjectInterface {
 public:
  enum Status : std::int32_t { Initial = 0, Waiting = 1, Stopped = 2 };
  using TimePoint = std::chrono::steady_clock::time_point;

  ~AbstractScheduleController() override;

  // RPC thread. Arms the run for t plus the initial wait; Scheduler::Stopped when the
  // port's stack no longer runs (the status then stays Waiting).
  void startSchedule(TimePoint t);
  // RPC thread; never fails. An armed run is dropped when it fires.
  void stopSchedule() noexcept;
  // From a run on the stack thread: arms again, counted from now, once the run has ended.
  void reschedule(Stack::Internal);

  void setInitialTimeToWait(std::int64_t nanoseconds) { mInitialTimeToWait = nanoseconds; }
  std::int64_t getInitialTimeToWait() const { return mInitialTimeToWait; }
  Status getStatus() const { return mStatus.load(); }
  // The schedule's dynamic class, namespaces kept; prefixes its log lines.
  std::string getDerivedName() const;

  // Both are given the schedule itself.
  virtual void do_prepare(AbstractScheduleController& schedule) = 0;
  virtual void do_run(Stack::Internal, AbstractScheduleController& schedule) = 0;

 private:
  void run_armed(Stack::Internal internal, std::int32_t ticket);

  std::int64_t mInitialTimeToWait = 0;
  std::atomic<std::int32_t> mStartCounter{0};
  std::atomic<Status> mStatus{Initial};
};

std::ostream& operator<<(std::ostream& os, const std::atomic<AbstractScheduleController::Status>& status);

}  // namespace Calverin
