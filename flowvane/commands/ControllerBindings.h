#pragma once

// Command functions made from a controller's member functions, for the families whose
// commands each call one setter, getter or action of one controller class C.
#include "commands/Bind.h"

#include <Calverin/Communication/RangedValue.h>
#include <Calverin/RPC/ClientSession.h>

#include <string>
#include <vector>

namespace Calverin {
namespace Communication {
namespace Binding {

template <typename C>
struct ControllerBindings {
  // A window or segment size, checked while it is unpacked, before the object is looked up.
  using WindowValue = RangedValue<int, 1, 65535>;

  static C& Object(const RPC::RemoteId& id) { return Lookup<C>(id); }

  template <typename T, void (C::*Set)(T)>
  static void Setter(RPC::ClientSession&, RPC::RemoteId id, T value) {
    (Object(id).*Set)(value);
  }
  template <void (C::*Set)(const std::string&)>
  static void TextSetter(RPC::ClientSession&, RPC::RemoteId id, std::string value) {
    (Object(id).*Set)(value);
  }
  template <void (C::*Set)(int)>
  static void RangedSetter(RPC::ClientSession&, RPC::RemoteId id, WindowValue value) {
    (Object(id).*Set)(value.get());
  }
  // The slow-start threshold: its range is checked only once the object has been found.
  template <void (C::*Set)(RangedValue<int, 1, 2147483647>)>
  static void ThresholdSetter(RPC::ClientSession&, RPC::RemoteId id, int value) {
    C& object = Object(id);
    (object.*Set)(RangedValue<int, 1, 2147483647>(value));
  }
  template <void (C::*Run)()>
  static void Runner(RPC::ClientSession&, RPC::RemoteId id) {
    (Object(id).*Run)();
  }
  template <typename R, typename T, T (C::*Get)() const>
  static R Getter(RPC::ClientSession&, RPC::RemoteId id) {
    return static_cast<R>((Object(id).*Get)());
  }
};

// A family's two result readings, each directly followed by its "/Batch" form: the running
// total (S, read without side effect) and the history (H, emptied by each reading).
template <typename SnapshotTag, typename HistoryTag, typename C, typename S, typename H>
void BindSnapshotAndHistory(FlowvaneServer& server, S (C::*snapshot)() const, H (C::*history)()) {
  BindWithBatch<SnapshotTag, S>(server, [snapshot](RPC::ClientSession&, RPC::RemoteId id) {
    return (Lookup<C>(id).*snapshot)();
  });
  Bind<HistoryTag, H>(server, [history](RPC::ClientSession&, RPC::RemoteId id) { return (Lookup<C>(id).*history)(); });
  BindConsumingBatch<HistoryTag>(server, history);
}

}  // namespace Binding
}  // namespace Communication
}  // namespace Calverin
