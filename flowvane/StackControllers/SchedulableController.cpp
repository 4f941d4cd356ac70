/*
 * Prepares, starts and stops the schedule controllers that sit under a controller, which
 * getSchedules collects from its children by type. If preparing fails, the schedules already
 * prepared are stopped and the error is rethrown. Starting rolls back the same way but only logs.
 * Stopping logs each failure and carries on with the rest.
 */
#include <Calverin/Controllers/SchedulableController.h>

#include <Calverin/Controllers/AbstractController.h>
#include <Calverin/Logging/LogHelper.h>

namespace Calverin {

ScheduleList SchedulableController::getSchedules() const {
  ScheduleList schedules;
  // A reference dynamic_cast throws std::bad_cast when the object is not also an
  // AbstractController.
  dynamic_cast<const AbstractController&>(*this).getChildrenByType(schedules);
  return schedules;
}

void SchedulableController::prepare_schedules() { PrepareSchedules(getSchedules()); }

void SchedulableController::start_schedules(AbstractScheduleController::TimePoint t) {
  StartSchedules(t, getSchedules());
}

void SchedulableController::stop_schedules() { StopSchedules(getSchedules()); }

void PrepareSchedules(const ScheduleList& schedules) {
  ScheduleList prepared;
  prepared.reserve(schedules.size());
  for (AbstractScheduleController* schedule : schedules) {
    try {
      schedule->do_prepare(*schedule);
    } catch (const std::exception& e) {
      FV_LOG(ERROR) << "Failed to prepare schedule: " << e.what();
      // Only the schedules prepared before the failing one are stopped, and then the failure is
      // rethrown to the caller.
      StopSchedules(prepared);
      throw;
    }
    prepared.push_back(schedule);
  }
}

void StartSchedules(AbstractScheduleController::TimePoint t, const ScheduleList& schedules) {
  ScheduleList started;
  started.reserve(schedules.size());
  for (AbstractScheduleController* schedule : schedules) {
    try {
      schedule->startSchedule(t);
    } catch (const std::exception& e) {
      FV_LOG(ERROR) << "Failed to start protocol stack schedule. Reason: " << e.what();
      StopSchedules(started);
      // The failure is logged, the started schedules are stopped and the call returns normally, so
      // the remaining schedules are never started.
      return;
    }
    started.push_back(schedule);
  }
}

void StopSchedules(const ScheduleList& schedules) {
  for (AbstractScheduleController* schedule : schedules) {
    try {
      schedule->stopSchedule();
    } catch (const std::exception& e) {
      FV_LOG(ERROR) << "Failed to stop schedule: " << e.what();
    }
  }
}

void PrepareSchedulableObjects(const SchedulableList& objects) {
  // There is no rollback here, so an exception from one object leaves the objects after it
  // untouched.
  for (SchedulableController* object : objects) object->prepare_schedules();
}

void StartSchedulableObjects(AbstractScheduleController::TimePoint t, const SchedulableList& objects) {
  for (SchedulableController* object : objects) object->start_schedules(t);
}

void StopSchedulableObjects(const SchedulableList& objects) {
  for (SchedulableController* object : objects) object->stop_schedules();
}

}  // namespace Calverin
