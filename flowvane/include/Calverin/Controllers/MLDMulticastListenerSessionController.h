#pragma once

#include <Calverin/Communication/MLDResults.h>
#include <Calverin/Controllers/Controller.h>
#include <Calverin/IPv6Address.h>
#include <Calverin/Controllers/SchedulableController.h>
#include <Calverin/Stack/Internal.h>

#include <memory>
#include <vector>

namespace Calverin {

class MLDController;
class MLDv1StartSchedule;
class MLDv1StopSchedule;
class MLDv2IPMulticastListenSchedule;

namespace Stack {
class MLDMulticastListenerSession;
}

// One IPv6 multicast address a traffic port listens to, as clients see it. Initialize opens
// the address's listener session in the port's MLD layer with a version; MLDv1 sessions then
// start and stop listening, MLDv2 sessions set a source filter, at once or through the
// schedules below this object. Finalising it stops those schedules, announces the departure
// and closes the session. RPC thread, except the schedule runs, on the port's stack thread.
class MLDMulticastListenerSessionController : public Controller<MLDMulticastListenerSessionController>,
                                              public SchedulableController {
 public:
  // No test of the address here and no stack work.
  static MLDMulticastListenerSessionController& Create(MLDController& parent, const IPv6Address& group);

  MLDMulticastListenerSessionController(MLDController& parent, const IPv6Address& group);
  ~MLDMulticastListenerSessionController() override;

  // UnsupportedConfig "MLD Version" for a version other than 1 and 2, ConfigAttemptedDuringRun
  // once open, else the stack's refusal (MLDv2InvalidMulticastAddress, SessionAlreadyExists).
  void Initialize(Communication::MLD::Version version);
  // NotAllowed with the operation's name unless open with MLDv1.
  void StartListening();
  void StopListening();
  // NotAllowed unless open with MLDv2. Waits at most 1100 ms for the previous change
  // (FutureTimeout, applying nothing); UnsupportedConfig "MLDv2 filter mode" for a mode
  // other than 0 and 1; the stack refuses another state during a change's repetitions and a
  // state or change whose report would not fit one frame of the port.
  void IPv6MulticastListen(Communication::MLD::FilterMode mode, const std::vector<IPv6Address>& sources);

  // Any thread; SessionUnavailable before Initialize and after the close.
  Stack::MLDMulticastListenerSession& getMulticastListenerSession() const;
  // The port's listener session of the address: SessionUnavailable when there is none.
  static std::weak_ptr<Stack::MLDMulticastListenerSession> FindMulticastListenerSession(MLDController& mld,
                                                                                       const IPv6Address& group);
  // InvalidConfig with the number of distinct sources when one record of the port's reports
  // cannot carry them.
  void checkSourceList(const std::vector<IPv6Address>& sources) const;

  void prepareSchedule(Stack::External, MLDv1StartSchedule&) {}
  void prepareSchedule(Stack::External, MLDv1StopSchedule&) {}
  void prepareSchedule(Stack::External, MLDv2IPMulticastListenSchedule&) {}
  // The runs, on the stack thread; the stack refuses an action of the other version.
  void executeSchedule(Stack::Internal in, MLDv1StartSchedule& schedule);
  void executeSchedule(Stack::Internal in, MLDv1StopSchedule& schedule);
  void executeSchedule(Stack::Internal in, MLDv2IPMulticastListenSchedule& schedule);

  void do_finalize() override;

  class Impl;

 private:
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
