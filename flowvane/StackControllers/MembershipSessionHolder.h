#pragma once

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Controllers/PendingMembershipChange.h>
#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Stack/ProtocolStack.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

namespace Calverin {

// The stack's number for a byte the client sent, which must lie in [lowest, highest]; else
// UnsupportedConfig naming `what`.
template <typename To, typename From>
To ConvertMembershipByte(From value, std::uint8_t lowest, std::uint8_t highest, const char* what) {
  const auto byte = static_cast<std::uint8_t>(value);
  if (byte < lowest || byte > highest) CALVERIN_COMMUNICATION_THROW(Communication::UnsupportedConfig, what);
  return static_cast<To>(byte);
}

// The stack session of a multicast session object (IGMP member, MLD listener), opened once
// on the RPC thread, and what the object's schedule runs on the stack thread share with it.
template <typename S>
class MembershipSessionHolder {
 public:
  using SessionPtr = std::shared_ptr<S>;

  // Published for the schedule runs on the stack thread: they load their own reference.
  SessionPtr session() const { return std::atomic_load(&mSession); }

  SessionPtr require() const {
    auto open = session();
    if (!open) CALVERIN_COMMUNICATION_THROW0(Communication::SessionUnavailable);
    return open;
  }

  // `open()` makes the stack session; a second opening fails with ConfigAttemptedDuringRun
  // naming `what`.
  template <typename Open>
  void open(const char* what, Open make) {
    if (session()) CALVERIN_COMMUNICATION_THROW(Communication::ConfigAttemptedDuringRun, what);
    S& opened = make();
    publish(std::static_pointer_cast<S>(opened.shared_from_this()));
  }

  // Never throws. `depart(in, session)` announces on the stack thread that the port no longer
  // receives the group; the close runs even when the announcement failed. The object's
  // schedules stopped when they were finalised, before this; a run under way ends before this
  // returns, since the object may go right after. `kind` names the session in the log.
  template <typename Depart>
  void close(const Stack::ProtocolStack& stack, const char* kind, Depart depart) noexcept {
    const auto held = session();
    if (held) {
      publish(nullptr);
      mPendingChange.drop();
      const auto version = held->getVersion();
      guarded(version, kind, [&held, &depart] {
        held->dispatch([held, depart](Stack::Internal in) { depart(in, *held); }).get();
      });
      guarded(version, kind, [&held] { held->dispatch([held](Stack::Internal in) { held->close(in); }).get(); });
    } else if (!stack.getScheduler().stopped()) {
      try {
        RunOnStack(stack, [](Stack::Internal) {});
      } catch (...) {
      }
    }
    const std::lock_guard<std::mutex> settled(mRunMutex);
  }

  // The open session of `group` in the protocol; the group of general queries (the zero
  // address) is never a session's.
  template <typename Protocol, typename Address>
  static SessionPtr find(Protocol& protocol, const Address& group) {
    if (group == Address()) CALVERIN_COMMUNICATION_THROW0(Communication::SessionUnavailable);
    SessionPtr found =
        RunOnStack(protocol.mStack, [&protocol, group](Stack::Internal in) { return protocol.findSession(in, group); });
    if (!found) CALVERIN_COMMUNICATION_THROW0(Communication::SessionUnavailable);
    return found;
  }

  PendingMembershipChange mPendingChange;
  // Held by every schedule run, so that the close can wait for one under way.
  std::mutex mRunMutex;

 private:
  void publish(SessionPtr session) { std::atomic_store(&mSession, std::move(session)); }

  template <typename Version, typename F>
  static void guarded(Version version, const char* kind, F step) noexcept {
    try {
      step();
    } catch (const std::exception& e) {
      FV_LOG(WARNING) << "Caught exception while closing " << version << " " << kind << " session: " << e.what();
    } catch (...) {
      FV_LOG(WARNING) << "Caught UNKNOWN exception while closing " << version << " " << kind << " session";
    }
  }

  SessionPtr mSession;
};

}  // namespace Calverin
