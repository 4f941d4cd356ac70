#pragma once

#include <Calverin/Communication/IGMPResults.h>
#include <Calverin/Controllers/Controller.h>
#include <Calverin/IPv4Address.h>
#include <Calverin/Controllers/SchedulableController.h>
#include <Calverin/Stack/Internal.h>

#include <memory>
#include <vector>

namespace Calverin {

class IGMPController;
class IGMPIPMulticastListenSchedule;
class IGMPJoinSchedule;
class IGMPLeaveSchedule;

namespace Stack {
class IGMPv3MemberSession;
}

// One IPv4 multicast group membership of a traffic port as clients see it. Initialize opens
// the group's member session in the port's IGMP layer with a version; IGMPv1/v2 sessions then
// join and leave, IGMPv3 sessions set a source filter, at once or through the schedules below
// this object. Finalising it stops those schedules, announces the departure and closes the
// session. RPC thread, except the schedule runs, which come on the port's stack thread.
class IGMPMemberSessionController : public Controller<IGMPMemberSessionController>, public SchedulableController {
 public:
  // No test of the address here and no stack work.
  static IGMPMemberSessionController& Create(IGMPController& parent, const IPv4Address& group);

  IGMPMemberSessionController(IGMPController& parent, const IPv4Address& group);
  ~IGMPMemberSessionController() override;

  // UnsupportedConfig "IGMP Version" for a version other than 1 to 3, ConfigAttemptedDuringRun
  // once open, else the stack's refusal (IGMPv3InvalidGroupAddress, SessionAlreadyExists).
  void Initialize(Communication::IGMP::Version version);
  // NotAllowed with the operation's name unless open with IGMPv1 or IGMPv2.
  void Join();
  void Leave();
  // NotAllowed unless open with IGMPv3. Waits at most 1100 ms for the previous change
  // (FutureTimeout, applying nothing); UnsupportedConfig "IGMPv3 filter mode" for a mode
  // other than 0 and 1; InvalidConfig with the number of distinct sources above what one
  // report carries, or for a change whose report would not fit one IPv4 datagram.
  void IPMulticastListen(Communication::IGMP::FilterMode mode, const std::vector<IPv4Address>& sources);

  // Any thread; SessionUnavailable before Initialize and after the close.
  Stack::IGMPv3MemberSession& getMemberSession() const;
  // The port's member session of the group: SessionUnavailable when there is none.
  static std::weak_ptr<Stack::IGMPv3MemberSession> FindMemberSession(IGMPController& igmp, const IPv4Address& group);
  // InvalidConfig with the number of distinct sources when one report cannot carry them.
  static void CheckSourceList(const std::vector<IPv4Address>& sources);

  void prepareSchedule(Stack::External, IGMPJoinSchedule&) {}
  void prepareSchedule(Stack::External, IGMPLeaveSchedule&) {}
  void prepareSchedule(Stack::External, IGMPIPMulticastListenSchedule&) {}
  // The runs, on the stack thread; the stack refuses an action of another version.
  void executeSchedule(Stack::Internal in, IGMPJoinSchedule& schedule);
  void executeSchedule(Stack::Internal in, IGMPLeaveSchedule& schedule);
  void executeSchedule(Stack::Internal in, IGMPIPMulticastListenSchedule& schedule);

  void do_finalize() override;

  class Impl;

 private:
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
