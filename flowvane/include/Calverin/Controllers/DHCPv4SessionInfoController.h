#pragma once

#include <Calverin/Controllers/Controller.h>
#include <Calverin/IPv4Address.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>

namespace Calverin {

class DHCPv4SessionController;

// What a port's DHCPv4 client has learnt, read on the port's stack thread at each call:
// the fields of its lease, the options of the accepted ACK, its transaction identifier and
// its counters. It keeps no copy. A child of its DHCPv4 session controller; every info
// controller of a port reads the same client. Every read throws Scheduler::Stopped once
// the port's stack no longer runs; the lease reads throw InProgressError "DHCP not yet
// finished" while the client holds no lease.
class DHCPv4SessionInfoController : public Controller<DHCPv4SessionInfoController> {
 public:
  static DHCPv4SessionInfoController& Create(DHCPv4SessionController& parent);

  IPv4Address getSiAddr() const;
  IPv4Address getGiAddr() const;
  // Option 54 of the ACK (0.0.0.0 when absent or not four bytes).
  IPv4Address getDHCPServerAddr() const;
  // The granted lease time in nanoseconds.
  std::int64_t getLeaseTime() const;
  std::uint32_t getTransactionID() const;
  // Code -> value bytes as "1 a ff " (lower-case hex without leading zeros, a blank after each).
  std::map<long, std::string> getDHCPOptions() const;
  // The reading time (system clock, ns) and "Tx", "Rx" and the four last-message times.
  std::tuple<long, std::map<std::string, long>> getCurrentStats() const;

  ~DHCPv4SessionInfoController() override;

  class Impl;

 private:
  friend class Controller<DHCPv4SessionController>;
  explicit DHCPv4SessionInfoController(DHCPv4SessionController& parent);

  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
