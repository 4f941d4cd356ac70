/*
 * Binds the receiver commands for any object class through ObjectCommands, so each command looks
 * up its object by remote id. The caller supplies the command tags as template arguments.
 * BindReceiverSettings wires filter and duration accessors. BindIntervalCounters wires the counter
 * reads and the interval commands.
 */
#pragma once

// The commands that the receiving test objects (trigger, basic latency, latency
// distribution) share: their receive filter and their receive duration, and the interval
// counters of the two that keep histories.

#include "communication_impl/ObjectBinding.h"

#include <Calverin/Communication/RangedValue.h>
#include <Calverin/GHDaemon.h>
#include <Calverin/RPC/Server.h>

#include <limits>
#include <string>
#include <utility>

namespace Calverin {
namespace Communication {
namespace Binding {

using ReceivePort = RangedValue<int, 1, std::numeric_limits<int>::max()>;
using ReceiveDuration = RangedValue<long, 1, std::numeric_limits<long>::max()>;

// Object must provide the filter and duration getters and setters named in the lambdas below; any
// class that does can reuse these bindings.
template <typename Object, typename GetAddress, typename SetAddress, typename GetSourcePort, typename SetSourcePort,
          typename GetDestinationPort, typename SetDestinationPort, typename GetDuration, typename SetDuration>
void BindReceiverSettings(RPC::Server& server) {
  using Commands = ObjectCommands<Object>;
  Commands::template Reading<GetAddress, std::string>(server, [](Object& o) { return o.getFilterSourceAddressText(); });
  Commands::template Setting<SetAddress, std::string>(
      server, [](Object& o, const std::string& text) { o.setFilterSourceAddress(text); });
  // Ranged getters refuse what was never set with InvalidConfig "0".
  Commands::template Reading<GetSourcePort, int>(
      server, [](Object& o) { return ReceivePort::Check(static_cast<int>(o.getFilterSourceUdpPort())); });
  // For objects built on ReceiveFilter, the setter narrows ports further to 1..65535 through
  // CheckedPortNumber.
  Commands::template Setting<SetSourcePort, ReceivePort>(
      server, [](Object& o, ReceivePort port) { o.setFilterSourceUdpPort(port); });
  Commands::template Reading<GetDestinationPort, int>(
      server, [](Object& o) { return ReceivePort::Check(static_cast<int>(o.getFilterDestinationUdpPort())); });
  Commands::template Setting<SetDestinationPort, ReceivePort>(
      server, [](Object& o, ReceivePort port) { o.setFilterDestinationUdpPort(port); });
  // A duration read runs through ReceiveDuration::Check, so a stored duration of 0 or less is
  // refused instead of returned.
  Commands::template Reading<GetDuration, long>(server, [](Object& o) { return ReceiveDuration::Check(o.getDuration()); });
  Commands::template Setting<SetDuration, ReceiveDuration>(
      server, [](Object& o, ReceiveDuration duration) { o.setDuration(duration); });
}

// The current counters, the two histories and the fixed one-second interval.
template <typename Object, typename Result, typename History, typename GetCounters, typename GetHistoryCounters,
          typename GetIntervalDuration, typename SetIntervalDuration>
void BindIntervalCounters(RPC::Server& server) {
  using Commands = ObjectCommands<Object>;
  // Each reply carries the time of the read alongside the counters.
  Commands::template Reading<GetCounters, Result>(server,
                                                  [](Object& o) { return Result(realTimeNow(), o.getCounters()); });
  Commands::template Reading<GetHistoryCounters, History>(server, [](Object& o) {
    // Both histories are taken within one command, so one reply pairs the interval and cumulative
    // lists of the same processing.
    auto interval = o.historyCounters();
    auto cumulative = o.cumulativeHistoryCounters();
    return History(realTimeNow(), std::move(interval), std::move(cumulative));
  });
  Commands::template Reading<GetIntervalDuration, long>(server, [](Object& o) -> long { return o.getIntervalDuration(); });
  // The setter exists for the protocol, but the object decides what values it accepts; for
  // triggers only the fixed interval passes.
  Commands::template Setting<SetIntervalDuration, long>(server, [](Object& o, long value) { o.setIntervalDuration(value); });
}

}  // namespace Binding
}  // namespace Communication
}  // namespace Calverin
