#pragma once

#include "commands/Bind.h"

#include <Calverin/Communication/RangedValue.h>
#include <Calverin/Communication/RetransmissionPolicy.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/RPC/ClientSession.h>

#include <chrono>
#include <functional>
#include <future>

namespace Calverin {
namespace Communication {
namespace Binding {

// The commands that the DHCPv4 and DHCPv6 families share, over their session controller S,
// whose retransmission policy is the stack's enumeration Policy and the family's Wire.
template <typename S, typename Policy, typename Wire>
struct DHCPBindings {
  using ClientSession = RPC::ClientSession;
  using RemoteId = RPC::RemoteId;

  static RemoteId create(ClientSession&, RemoteId portId) {
    return S::Create(Lookup<FlowvanePortController>(portId)).getRemoteId();
  }
  static void perform(ClientSession&, const std::function<void(std::future<void>)>& reply, RemoteId id) {
    Lookup<S>(id).perform(reply);
  }
  static void release(ClientSession&, RemoteId id) { Lookup<S>(id).release(); }
  static bool getReleaseEnabled(ClientSession&, RemoteId id) { return Lookup<S>(id).getReleaseEnabled(); }
  static void setReleaseEnabled(ClientSession&, RemoteId id, bool enabled) { Lookup<S>(id).setReleaseEnabled(enabled); }
  static Wire getRetransmissionPolicy(ClientSession&, RemoteId id) {
    return FromClientPolicy<Wire>(static_cast<int>(Lookup<S>(id).getRetransmissionPolicy()));
  }
  static void setRetransmissionPolicy(ClientSession&, RemoteId id, Wire policy) {
    const int client = ToClientPolicy(policy);  // before the lookup
    Lookup<S>(id).setRetransmissionPolicy(static_cast<Policy>(client));
  }

  template <typename R, R (S::*Get)() const>
  static R get(ClientSession&, RemoteId id) {
    return (Lookup<S>(id).*Get)();
  }
  template <void (S::*Set)(bool)>
  static void setFlag(ClientSession&, RemoteId id, bool enabled) {
    (Lookup<S>(id).*Set)(enabled);
  }
  template <std::chrono::nanoseconds (S::*Get)() const>
  static long getDuration(ClientSession&, RemoteId id) {
    return static_cast<long>((Lookup<S>(id).*Get)().count());
  }
  // The range is checked while unpacking, before the lookup.
  template <void (S::*Set)(std::chrono::nanoseconds)>
  static void setDuration(ClientSession&, RemoteId id, PositiveDuration value) {
    (Lookup<S>(id).*Set)(std::chrono::nanoseconds(value.get()));
  }
  template <void (S::*Set)(int)>
  static void setRetries(ClientSession&, RemoteId id, RetryCount retries) {
    (Lookup<S>(id).*Set)(retries.get());
  }

  // The session information object of a session, and its statistics.
  template <typename Info>
  static RemoteId createSessionInfo(ClientSession&, RemoteId id) {
    return Info::Create(Lookup<S>(id)).getRemoteId();
  }
};

}  // namespace Binding
}  // namespace Communication
}  // namespace Calverin
