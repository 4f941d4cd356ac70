#pragma once

#include <Calverin/Controllers/AbstractScheduleController.h>
#include <Calverin/Controllers/ControllerInterface.h>
#include <Calverin/RPC/ServerObjectInterface.h>

#include <vector>

namespace Calverin {

using ScheduleList = std::vector<AbstractScheduleController*>;

// Mix-in of a controller that owns schedules somewhere below it: prepares, starts and
// stops all of them together. The class must also be a controller tree node.
class SchedulableController : public virtual ControllerInterface, public virtual RPC::ServerObjectInterface {
 public:
  // Every schedule below this controller, in tree pre-order; std::bad_cast off the tree.
  ScheduleList getSchedules() const;
  void prepare_schedules();
  void start_schedules(AbstractScheduleController::TimePoint t);
  void stop_schedules();
};

using SchedulableList = std::vector<SchedulableController*>;

// do_prepare in order; a failure stops the ones prepared before it and is rethrown.
void PrepareSchedules(const ScheduleList& schedules);
// startSchedule in order with one time; a failure is logged, stops the ones started
// before it, and ends the loop without reaching the caller.
void StartSchedules(AbstractScheduleController::TimePoint t, const ScheduleList& schedules);
// stopSchedule on each; failures are logged and the loop goes on.
void StopSchedules(const ScheduleList& schedules);

// The matching operation on each controller in order; the first failure ends the loop.
void PrepareSchedulableObjects(const SchedulableList& objects);
void StartSchedulableObjects(AbstractScheduleController::TimePoint t, const SchedulableList& objects);
void StopSchedulableObjects(const SchedulableList& objects);

}  // namespace Calverin
