#pragma once

#include "commands/Bind.h"

#include <Calverin/Communication/EchoResults.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/RPC/ClientSession.h>

#include <chrono>
#include <memory>
#include <string>

namespace Calverin {
namespace Communication {
namespace Binding {

// The commands that the two echo families share, over their session controller S.
template <typename S>
struct EchoBindings {
  using ClientSession = RPC::ClientSession;
  using RemoteId = RPC::RemoteId;

  // Made directly and handed to the port, which then holds the only reference.
  static RemoteId create(ClientSession&, RemoteId portId, int identifier) {
    FlowvanePortController& port = Lookup<FlowvanePortController>(portId);
    auto session = std::make_shared<S>(port, identifier);
    port.addChild(session);
    const RemoteId id = session->getRemoteId();
    session.reset();
    return id;
  }
  static void destroy(ClientSession&, RemoteId id) { Lookup<S>(id).destroy(); }
  static EchoSnapshot getStats(ClientSession&, RemoteId id) { return Lookup<S>(id).getCumulativeSnapshot().snapshot; }
  static EchoResult getCumulativeSnapshot(ClientSession&, RemoteId id) { return Lookup<S>(id).getCumulativeSnapshot(); }
  static void clearStats(ClientSession&, RemoteId id) { Lookup<S>(id).clearStats(); }
  static void send(ClientSession&, RemoteId id) { Lookup<S>(id).send(); }
  static void setDestination(ClientSession&, RemoteId id, std::string text) { Lookup<S>(id).setDestination(text); }
  static void setDataSize(ClientSession&, RemoteId id, int size) { Lookup<S>(id).setDataSize(size); }
  static void setEchoLoopInterval(ClientSession&, RemoteId id, long interval) {
    Lookup<S>(id).setEchoLoopInterval(std::chrono::nanoseconds(interval));
  }
  static void startEchoLoop(ClientSession&, RemoteId id) {
    S& session = Lookup<S>(id);
    session.startEchoLoop(std::chrono::steady_clock::now());
  }
  static void stopEchoLoop(ClientSession&, RemoteId id) { Lookup<S>(id).stopEchoLoop(); }
  // Each family's session controller takes the count as its own width and sign.
  template <typename Count>
  static void setEchoLoopCount(ClientSession&, RemoteId id, long count) {
    Lookup<S>(id).setEchoLoopCount(static_cast<Count>(count));
  }
  // TTL and type of service, or hop limit and traffic class.
  template <void (S::*Set)(int)>
  static void setInt(ClientSession&, RemoteId id, int value) {
    (Lookup<S>(id).*Set)(value);
  }
};

}  // namespace Binding
}  // namespace Communication
}  // namespace Calverin
