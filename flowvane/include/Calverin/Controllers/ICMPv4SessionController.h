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
class ICMPv4EchoRequestSchedule;

// ICMPv4 echo from a traffic port as clients see it: one echo identifier towards one
// destination, single requests or a timed echo loop (its ICMPv4EchoRequestSchedule child,
// which the port's and the groups' schedule operations reach too), and the port's echo
// counters of the identifier. The stack session opens on first use, with the destination
// and type of service of that moment, and stays for the controller's life. RPC thread only:
// stack work runs on the port's stack thread and is waited for; loop steps run there.
class ICMPv4SessionController : public Controller<ICMPv4SessionController>, public SchedulableController {
 public:
  // Finds the port's IPv4 layer (ProtocolNotRegistered without one) and its ICMPv4 layer,
  // then checks the identifier: 0 to 65534, else InvalidConfig with it. The binding hands
  // the new object to the port's addChild.
  ICMPv4SessionController(FlowvanePortController& port, int identifier);
  ~ICMPv4SessionController() override;

  // IPv4Address::ParseError keeps the previous destination; an open session keeps its own.
  void setDestination(const std::string& text);
  // Payload bytes of each request (zeros); applied to an open session at once. Above one
  // IPv4 datagram's room (65507) InvalidConfig with the size, nothing stored.
  void setDataSize(int size);
  // Its low 8 bits; applied to an open session at once.
  void setTTL(int ttl);
  // Its low 8 bits; ConfigAttemptedDuringRun once the session is open.
  void setTypeOfService(int tos);
  void setEchoLoopCount(std::uint64_t count);
  void setEchoLoopInterval(std::chrono::nanoseconds interval);

  // One request now. IncompleteConfig "DestinationIP" without a destination.
  void send();
  void startEchoLoop(std::chrono::steady_clock::time_point start);
  // Without a schedule only a warning.
  void stopEchoLoop();

  void clearStats();
  Communication::ICMPv4::ICMPv4Result getCumulativeSnapshot();

  // The echo schedule's steps: the prepare checks the destination, resets the loop's count
  // and opens the session; a run sends one request and rearms while the count allows.
  void prepareSchedule(Stack::External, ICMPv4EchoRequestSchedule& schedule);
  void executeSchedule(Stack::Internal, ICMPv4EchoRequestSchedule& schedule);

  // Stops the loop and closes the stack session.
  void do_finalize() override;

  class Impl;

 private:
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
