#pragma once

#include <Calverin/Communication/EchoResults.h>
#include <Calverin/Controllers/Controller.h>
#include <Calverin/Controllers/SchedulableController.h>
#include <Calverin/Stack/Internal.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace Calverin {

class FlowvanePortController;
class ICMPv6EchoLoopSchedule;

// ICMPv6 echo from a traffic port as clients see it: the IPv6 twin of the ICMPv4 session
// controller. It keeps the payload itself ("Flowvane" at first) and sends it whole with
// every request; the stack session opens on first use, with the destination and traffic
// class of that moment, and stays with the port's ICMPv6 layer. RPC thread only: stack work
// runs on the port's stack thread and is waited for; loop steps run there.
class ICMPv6SessionController : public Controller<ICMPv6SessionController>, public SchedulableController {
 public:
  // Finds the port's IPv6 layer (ProtocolNotRegistered without one) and its ICMPv6 layer;
  // the identifier is the argument's low 16 bits. The binding hands it to the port's addChild.
  ICMPv6SessionController(FlowvanePortController& port, int identifier);
  ~ICMPv6SessionController() override;

  // Empty text: BadIPAddress; else IPv6Address::ParseError keeps the previous destination.
  void setDestination(const std::string& text);
  // Cuts the payload or extends it with zero bytes. Above what one frame of the port's MDL
  // carries (IPv6 does not fragment) InvalidConfig with the size, the payload unchanged.
  void setDataSize(int size);
  // Its low 8 bits; applied to an open session at once.
  void setHopLimit(int limit);
  // Its low 8 bits, read only when the session opens.
  void setTrafficClass(int trafficClass);
  // Zero or below sends nothing.
  void setEchoLoopCount(std::int64_t count);
  void setEchoLoopInterval(std::chrono::nanoseconds interval);

  // One request now. IncompleteConfig "DestinationIP" without a destination.
  void send();
  void startEchoLoop(std::chrono::steady_clock::time_point start);
  // Without a schedule only a warning.
  void stopEchoLoop();

  void clearStats();
  Communication::ICMPv6::ICMPv6Result getCumulativeSnapshot();

  // The echo schedule's steps: the prepare opens the session; a run sends one request and
  // rearms while the count allows.
  void prepareSchedule(Stack::External, ICMPv6EchoLoopSchedule& schedule);
  void executeSchedule(Stack::Internal, ICMPv6EchoLoopSchedule& schedule);

  // Stops the loop; the stack session stays with the ICMPv6 layer.
  void do_finalize() override;

  class Impl;

 private:
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
