#pragma once

#include "commands/Bind.h"

#include <Calverin/RPC/ClientSession.h>

#include <cstdint>

namespace Calverin {
namespace Communication {
namespace Binding {

// The command functions the multicast families (IGMP, MLD) share: S is the family's session
// object, L its layer object.
template <typename S, typename L>
struct MembershipBindings {
  using ClientSession = RPC::ClientSession;
  using RemoteId = RPC::RemoteId;

  // Only the low 8 bits of the INT32 count; the object that receives the byte tests it.
  template <typename E>
  static E lowByte(int value) {
    return static_cast<E>(static_cast<std::uint8_t>(value));
  }

  template <typename T>
  static void destroy(ClientSession&, RemoteId id) {
    Lookup<T>(id).destroy();
  }
  // A schedule of the session object, as its child.
  template <typename Schedule>
  static RemoteId createSchedule(ClientSession&, RemoteId id) {
    return Lookup<S>(id).template createChild<Schedule>().getRemoteId();
  }
  // The counters of the layer (Info over L) or of one session object (Info over S).
  template <typename Info, typename Of>
  static RemoteId createInfo(ClientSession&, RemoteId id) {
    return Info::Create(Lookup<Of>(id)).getRemoteId();
  }
  // The counters of the layer's session for one group, whichever object opened it.
  template <typename Info, typename Address>
  static RemoteId createGroupInfo(ClientSession&, RemoteId id, Address group) {
    return Info::Create(Lookup<L>(id), group).getRemoteId();
  }
  template <typename Info>
  static auto getCumulativeSnapshot(ClientSession&, RemoteId id) {
    return Lookup<Info>(id).getCumulativeSnapshot();
  }
};

}  // namespace Binding
}  // namespace Communication
}  // namespace Calverin
