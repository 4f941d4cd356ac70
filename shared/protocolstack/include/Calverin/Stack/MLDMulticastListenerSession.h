#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/Stack/BasicSession.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/MLDDecoders.h>
#include <Calverin/Stack/MLDMessages.h>
#include <Calverin/Stack/MLDProtocol.h>
#include <Calverin/Stack/MLDTypes.h>
#include <Calverin/Stack/MembershipStateChange.h>
#include <Calverin/Stack/MembershipTimer.h>
#include <Calverin/Stack/Packet.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>

namespace Calverin {
namespace Stack {

class IPv6Session;

// A group that no listener session can be opened for; the argument is its text.
CALVERIN_STACK_EXCEPTION_WITH_VALUE(MLDv2InvalidMulticastAddress, IPv6Address);

// The port's listening state for one multicast address. Include with no sources is not
// listening.
struct MLDMulticastListenerSessionConfig {
  IPv6Address mMulticastAddress;
  MLDv2FilterMode mFilterMode = MLDv2FilterMode::Include;
  MLDv2SourceList mSourceList;

  const IPv6Address& getMulticastAddress() const { return mMulticastAddress; }
  MLDv2FilterMode getFilterMode() const { return mFilterMode; }
  const MLDv2SourceList& getSourceList() const { return mSourceList; }
  bool hasReceptionState() const { return mFilterMode != MLDv2FilterMode::Include || !mSourceList.empty(); }
};

// The counters of one listener session, never reset.
struct MLDMulticastListenerStats {
  using Snapshot = MLDMulticastListenerStats;

  std::uint64_t rxPackets = 0;
  std::uint64_t rxQueries = 0;
  std::uint64_t rxMLDv1Reports = 0;
  std::uint64_t txPackets = 0;
  std::uint64_t txMLDv2Reports = 0;
  std::uint64_t txMLDv1Reports = 0;
  std::uint64_t txMLDv1Done = 0;

  Snapshot getSnapshot() const { return *this; }
};

// One multicast address the port listens to, with the listener behaviour of RFC 2710 and
// RFC 3810 for it, in the version it was opened with: MLDv1 sessions start and stop, MLDv2
// sessions set a source filter. A change is reported at once and repeated robustness − 1
// times after random delays; queries are answered after a random delay, in MLDv1 while an
// MLDv1 querier is present. Stack thread only, except the External forms.
class MLDMulticastListenerSession
    : public BasicSession<MLDProtocol, MLDMulticastListenerSession, MLDMulticastListenerSessionConfig,
                          MLDMulticastListenerStats> {
 public:
  MLDMulticastListenerSession(Internal in, MLDProtocol& protocol, IPv6Session& lower, const IPv6Address& address,
                              MLDVersion version);
  ~MLDMulticastListenerSession();

  MLDVersion getVersion() const { return mVersion; }
  // The lower of the session's version and the layer's mode.
  MLDVersion getHostCompatibilityMode(Internal in) const;

  // The futures complete when the change's last repetition is sent or the repetitions end
  // early; at once when nothing is repeated. StartListening and StopListening throw
  // MLDIncompatibleVersion on an MLDv2 session, IPv6MulticastListen on an MLDv1 session.
  // IPv6MulticastListen throws MLDv2PendingStateChange for another state while a change is
  // repeated (the state it targets succeeds at once), and MLDv2ReportTooLarge, changing
  // nothing, for a state or change whose report would not fit one frame.
  std::future<void> StartListening(Internal in);
  std::future<void> StopListening(Internal in);
  std::future<void> IPv6MulticastListen(Internal in, MLDv2FilterMode mode, const MLDv2SourceList& sources);
  // From another thread: run on the stack thread and wait; rethrow what it threw.
  std::future<void> StartListening(External);
  std::future<void> StopListening(External);
  std::future<void> IPv6MulticastListen(External, MLDv2FilterMode mode, const MLDv2SourceList& sources);

  // Another listener's MLDv1 report for the address.
  void do_pop(Internal in, Session& lls, const MLDv2InteropDecoder& report);
  // An MLDv1 query, general or for this address.
  void do_pop(Internal in, Session& lls, const MLDInteropListenerQueryDecoder& query);
  // An MLDv2 query, general or for this address (with or without sources).
  void do_pop(Internal in, Session& lls, const MLDv2ListenerQueryDecoder& query);
  // Nothing sits above a listener session.
  void do_push(Internal in, Packet& packet);

  // Ends the repetitions of a pending change, whose future then completes.
  void cancelStateChange(Internal in);
  bool hasPendingStateChange(Internal) const;
  // On every change of the layer's mode.
  void cancelAllTimers(Internal in);
  bool hasPendingInterfaceStateResponse() const { return mInterfaceStateResponse.hasPendingEvent(); }
  bool hasPendingMulticastAddressStateResponse() const { return mMulticastAddressStateResponse.timer.hasPendingEvent(); }

  // Milliseconds in [20, max]; a max below 20 draws from [0, max].
  long selectTransmitDelay(Internal in, std::chrono::milliseconds max) const;
  void transmitVersion1MulticastListenerReport(Internal in);
  void transmitVersion1MulticastListenerDone(Internal in);
  void transmitInterfaceStateReport(Internal in);
  void transmitCurrentStateReport(Internal in);
  void transmitMulticastAddressStateReport(Internal in, const MLDv2SourceList& sources);

 private:
  // With the state the change leads to; its records are the pending MLDv2 report's.
  struct StateChange : MembershipStateChange {
    MLDv2FilterMode filterMode = MLDv2FilterMode::Include;
    MLDv2SourceList sourceList;
  };
  struct MulticastAddressStateResponse {
    MembershipTimer timer;
    // The sources of the pending source-specific answer; empty answers the whole address.
    MLDv2SourceList recordedSourceList;
  };

  bool setListeningState(Internal in, std::uint8_t robustness);
  bool setNotListeningState(Internal in);
  bool setNextState(Internal in, MLDv2FilterMode mode, const MLDv2SourceList& sources, std::uint8_t robustness);
  bool setNextInteropState(Internal in, MLDv2FilterMode mode, const MLDv2SourceList& sources,
                           std::uint8_t robustness);
  bool setInteropListenerState(Internal in, std::uint8_t robustness);
  bool setInteropNonListenerState(Internal in);
  bool prepareRetransmission(Internal in, std::uint8_t robustness);
  void setRetransmissionTimer(Internal in);
  void delayedExecute(Internal in);
  void transmitReport(Internal in);
  void transmitStateChangeReport(Internal in);

  void answerInteropQuery(Internal in, std::chrono::milliseconds maximumResponseDelay);
  void answerMulticastAddressQuery(Internal in);
  void transmitRecord(Internal in, MLDv2FilterMode mode, const MLDv2SourceList& sources);
  void checkReportLength(Internal in, std::size_t records, std::size_t sources) const;
  std::weak_ptr<const void> guard();
  bool isOpen() const;

  MLDVersion mVersion;
  StateChange mStateChange;
  MulticastAddressStateResponse mMulticastAddressStateResponse;
  MembershipTimer mInterfaceStateResponse;
};

// Opens the address's session (not listening) over an IPv6 session of its own from the
// link-local address. An open one is returned when `reuseExisting` is set and its version
// matches; otherwise it throws SessionAlreadyExists, or MLDIncompatibleVersion with the
// version asked for. ::, a unicast address, ff02::1, ff02::2 and ff02::16 throw
// MLDv2InvalidMulticastAddress (before anything is dispatched in the External form).
MLDMulticastListenerSession& OpenMLDMulticastListenerSession(Internal in, MLDProtocol& protocol, MLDVersion version,
                                                             const IPv6Address& address, bool reuseExisting);
MLDMulticastListenerSession& OpenMLDMulticastListenerSession(External, MLDProtocol& protocol, MLDVersion version,
                                                             const IPv6Address& address, bool reuseExisting);

}  // namespace Stack
}  // namespace Calverin
