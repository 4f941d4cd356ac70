#include <Calverin/Controllers/AbstractScheduleController.h>

#include <Calverin/CheckedDuration.h>
#include <Calverin/Controllers/AbstractController.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/RPC/Server.h>
#include <Calverin/Stack/Demangle.h>
#include <Calverin/Stack/ProtocolStack.h>

#include <future>
#include <memory>
#include <typeinfo>

namespace Calverin {

namespace {

// The weak reference that queued runs hold: they never keep a schedule alive.
std::weak_ptr<AbstractController> WeakSelf(AbstractScheduleController& schedule) {
  return dynamic_cast<AbstractController&>(schedule).shared_from_this();
}

}  // namespace

AbstractScheduleController::~AbstractScheduleController() = default;

std::string AbstractScheduleController::getDerivedName() const { return Stack::Demangle(typeid(*this).name(), Stack::WithNamespaces); }

void AbstractScheduleController::startSchedule(TimePoint t) {
  if (mStatus.load() == Waiting) {
    FV_LOG(WARNING) << getDerivedName() << "::start: already started.";
    return;
  }
  const std::int32_t ticket = mStartCounter.fetch_add(1) + 1;
  mStatus.store(Waiting);
  std::weak_ptr<AbstractController> weak = WeakSelf(*this);
  // Any wait is accepted, a negative one coming due at once; a wait past the clock's end
  // comes due never.
  const TimePoint due = SaturatingDeadline(t, std::chrono::nanoseconds(mInitialTimeToWait));
  const Stack::Scheduler& scheduler = getProtocolStack().getScheduler();
  if (scheduler.stopped()) throw Stack::Scheduler::Stopped();
  // Nobody waits for a run: the promise only collects what the run lets out.
  auto promise = std::make_shared<std::promise<void>>();
  AbstractScheduleController* self = this;
  scheduler.scheduleImpl(
      [weak, self, ticket, promise](Stack::Internal internal) {
        const std::shared_ptr<AbstractController> hold = weak.lock();
        if (!hold) return;
        Stack::SetPromise(*promise, [self, ticket, internal] { self->run_armed(internal, ticket); });
      },
      due);
}

void AbstractScheduleController::run_armed(Stack::Internal internal, std::int32_t ticket) {
  if (mStatus.load() != Waiting) {
    FV_LOG(TRACE) << getDerivedName() << "::do_start: don't run because status changed from Waiting to " << mStatus;
    return;
  }
  if (mStartCounter.load() != ticket) {
    FV_LOG(TRACE) << getDerivedName()
                  << "::do_start: don't run because the schedule was stopped (counter mismatch detected).";
    return;
  }
  try {
    do_run(internal, *this);
  } catch (const std::exception& e) {
    FV_LOG(ERROR) << "Error occurred during schedule start: " << e.what();
  }
  // Anything but a standard exception has left above, with the status still Waiting.
  if (mStatus.load() == Stopped) {
    FV_LOG(WARNING) << "Reschedule rejected because we are in stopped state.";
  } else {
    mStatus.store(Initial);
  }
}

void AbstractScheduleController::stopSchedule() noexcept {
  mStartCounter.fetch_add(1);
  mStatus.store(Stopped);
}

void AbstractScheduleController::reschedule(Stack::Internal) {
  const TimePoint when = std::chrono::steady_clock::now();
  std::weak_ptr<AbstractController> weak = WeakSelf(*this);
  const Stack::Scheduler& scheduler = getProtocolStack().getScheduler();
  if (scheduler.stopped()) throw Stack::Scheduler::Stopped();
  AbstractScheduleController* self = this;
  RPC::Server* server = &getServer();
  // Queued behind the running item, so the re-arm sees the status that run left.
  scheduler.dispatchImpl([weak, self, server, when](Stack::Internal) {
    if (!weak.lock()) {
      FV_LOG(WARNING) << "reschedule: schedule not longer exists (line " << 128 << ")";
      return;
    }
    server->post_task([weak, self, when] {
      const std::shared_ptr<AbstractController> hold = weak.lock();
      if (!hold) {
        FV_LOG(WARNING) << "reschedule: schedule not longer exists (line " << 148 << ")";
        return;
      }
      if (self->getStatus() == Stopped) {
        FV_LOG(WARNING) << "Reschedule is not allowed in stopped state. You can use start-schedule to restart it.";
        return;
      }
      // A task of the RPC loop must not let anything out.
      try {
        self->startSchedule(when);
      } catch (const std::exception& e) {
        FV_LOG(WARNING) << self->getDerivedName() << "::reschedule: " << e.what();
      }
    });
  });
}

std::ostream& operator<<(std::ostream& os, const std::atomic<AbstractScheduleController::Status>& status) {
  switch (status.load()) {
    case AbstractScheduleController::Initial:
      return os << "Initial";
    case AbstractScheduleController::Waiting:
      return os << "Waiting";
    case AbstractScheduleController::Stopped:
      return os << "Stopped";
  }
  return os << "Invalid";
}

}  // namespace Calverin
