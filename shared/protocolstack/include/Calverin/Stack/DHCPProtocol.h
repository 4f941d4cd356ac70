#pragma once

#include <Calverin/IPv4Address.h>
#include <Calverin/Stack/BasicProtocol.h>
#include <Calverin/Stack/DHCPDecoder.h>
#include <Calverin/Stack/DHCPExceptions.h>
#include <Calverin/Stack/DHCPLease.h>
#include <Calverin/Stack/DHCPProtocolConfig.h>
#include <Calverin/Stack/DHCPStateMachine.h>
#include <Calverin/Stack/DHCPStats.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/RetransmissionTimer.h>
#include <Calverin/Stack/TaskClock.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <vector>

namespace Calverin {
namespace Stack {

class IPv4Protocol;
class Packet;
class UDPProtocol;

// The DHCPv4 client of one port (RFC 2131, client side) on the port's UDP layer, port 68:
// acquires one lease (DISCOVER, OFFER, REQUEST, ACK) for whoever asks, renews it by unicast
// at T1, rebinds by broadcast at T2, starts over after a NAK and releases it on request.
// Its state machine orders the exchanges; its tasks are never cancelled, each checks the
// machine's state when it runs. It never writes an address into the IPv4 layer, only
// clears the layer's configuration: whoever receives the lease configures the port.
// Stack thread only, except the External forms.
class DHCPProtocol : public BasicProtocol<DHCPProtocol, DHCPDecoder, DHCPProtocolConfig, DHCPStats>,
                     public std::enable_shared_from_this<DHCPProtocol> {
 public:
  using LeasePtr = std::shared_ptr<DHCPLease>;
  using Callback = std::function<void(Internal, std::future<LeasePtr>)>;

  // Makes the client over the UDP layer, registers it for port 68 and enters it in the stack.
  static std::shared_ptr<DHCPProtocol> Create(Internal in, UDPProtocol& udp);

  DHCPProtocol(Internal in, UDPProtocol& udp);
  ~DHCPProtocol() override;

  // Starts an acquisition from INIT whatever the state (a pending one breaks its promise).
  std::future<LeasePtr> perform(Internal in);
  std::future<LeasePtr> perform(External);
  // Joins the pending acquisition or starts one; the callback runs once, when it ends.
  void perform_with_callback(Internal in, const Callback& callback);
  // Acts only in BOUND: clears the IPv4 configuration and sends one RELEASE.
  void release(Internal in);
  // The same; `sent` runs once the RELEASE has gone (after resolving the server's MAC when
  // the lease lacks it), at once when there is nothing to release.
  void release(Internal in, std::function<void(Internal)> sent);
  void release(External);

  // The steps the state machine's actions call.
  void startDiscover(Internal in);
  void startRequest(Internal in);
  void bind(Internal in);
  void startRenew(Internal in);
  void startRebind(Internal in);
  void haltNetwork(Internal in);
  void startRelease(Internal in);

  // Receive side.
  void do_pop(Internal in, Session& session, const DHCPDecoder& decoder);
  void collectDHCPOffer(Internal in, const DHCPDecoder& decoder);
  void processAck(Internal in, const DHCPDecoder& decoder);
  void processNack(Internal in, const DHCPDecoder& decoder);
  bool isOfferValid(Internal in, const DHCPDecoder& decoder) const;
  bool isPackValid(Internal in, const DHCPDecoder& decoder) const;
  bool isNackValid(Internal in, const DHCPDecoder& decoder) const;

  // The lease in force (empty before the first ACK and after a release).
  const LeasePtr& getLease(Internal) const { return mLease; }
  bool isAcquisitionPending(Internal) const { return mPromise != nullptr; }
  DHCP::DHCPStateMachineBack& getStateMachine() { return mStateMachine.get(); }
  const DHCP::DHCPStateMachineBack& getStateMachine() const { return mStateMachine.get(); }
  const Time::RetransmissionTimer& getRetransmissionTimer() const { return mRetransmissionTimer; }
  std::chrono::milliseconds getRenewInterval() const { return std::chrono::milliseconds(mRenewInterval); }
  std::chrono::milliseconds getRebindInterval() const { return std::chrono::milliseconds(mRebindInterval); }
  // Replaces the time base of the client's tasks (the port's scheduler by default).
  void setClock(Internal, std::shared_ptr<TaskClock> clock) { mClock = std::move(clock); }

 private:
  void sendDHCPDiscover(Internal in);
  void sendDHCPRequest(Internal in);
  void do_sendDHCPRequest(Internal in);
  void sendDHCPRenew(Internal in);
  void sendDHCPRebind(Internal in);
  void sendDHCPRelease(Internal in, const DHCPLease& lease, const MACAddress& serverMAC);
  void arpDHCPServer(Internal in);
  void initializeRetransmissionPolicy();
  void initializeDiscoverRetransmissionTimer();
  void initializeRequestRetransmissionTimer();

  // Ends the pending acquisition with DHCPTimeout(text); nothing when none is pending.
  void failAcquisition(Internal in, const char* text);
  void callCallbacks(Internal in, const std::function<std::future<LeasePtr>()>& outcome);
  // Runs step(*this, Internal) at now + delay if the machine is then in State.
  template <typename State, typename F>
  void runLater(std::chrono::nanoseconds delay, F step);
  void send(Internal in, const IPv4Address& destination, const MACAddress& mac, Packet& packet);
  std::uint16_t secondsSinceStart() const;
  IPv4Protocol& ipv4(Internal in) const;
  UDPProtocol& udp() const;
  const MACAddress& localMAC(Internal in) const;

  DHCP::StateMachineWrapper mStateMachine;
  std::unique_ptr<std::promise<LeasePtr>> mPromise;
  std::int64_t mRenewInterval = 0;
  std::int64_t mRebindInterval = 0;
  Time::RetransmissionTimer mRetransmissionTimer;
  Time::RetransmissionPolicy mTimerPolicy;
  LeasePtr mLease;
  std::map<IPv4Address, LeasePtr> mOffers;
  std::vector<Callback> mCallbacks;
  TaskClock::TimePoint mExchangeStart;
  // Told when the release being made has been sent.
  std::function<void(Internal)> mReleaseSent;
  // Discoveries started so far; tells a late step that a new one began.
  std::uint64_t mDiscoveries = 0;
  // Selecting REQUESTs refused with a NAK since the acquisition began.
  std::int64_t mRefusedRequests = 0;
  std::shared_ptr<TaskClock> mClock;
};

}  // namespace Stack
}  // namespace Calverin
