#pragma once

#include <Calverin/Controllers/Controller.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>

namespace Calverin {

class DHCPv6SessionController;

// The message counters and times of a port's DHCPv6 client, read on the port's stack thread
// at each call; it keeps no copy. A child of its DHCPv6 session controller; every info
// controller of a port reads the same client.
class DHCPv6SessionInfoController : public Controller<DHCPv6SessionInfoController> {
 public:
  static DHCPv6SessionInfoController& Create(DHCPv6SessionController& parent);

  // The reading time (system clock, ns) and "Tx", "Rx" and the four last-message times;
  // Scheduler::Stopped once the port's stack no longer runs.
  std::tuple<long, std::map<std::string, long>> getCurrentStats() const;

  ~DHCPv6SessionInfoController() override;

  class Impl;

 private:
  friend class Controller<DHCPv6SessionController>;
  explicit DHCPv6SessionInfoController(DHCPv6SessionController& parent);

  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
