#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/MACAddress.h>
#include <Calverin/Stack/BasicProtocol.h>
#include <Calverin/Stack/DHCPExceptions.h>
#include <Calverin/Stack/DHCPv6Decoder.h>
#include <Calverin/Stack/DHCPv6ProtocolConfig.h>
#include <Calverin/Stack/DHCPv6StateMachine.h>
#include <Calverin/Stack/DHCPv6Stats.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/RetransmissionTimer.h>
#include <Calverin/Stack/TaskClock.h>
#include <Calverin/Stack/UniqueIdentifier.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <vector>

namespace Calverin {
namespace Stack {

class IPv6Protocol;
class UDPProtocol;

// The DHCPv6 client of one port (RFC 3315, client side) on the port's UDP layer over IPv6,
// port 546: leases one non-temporary address (Solicit, Advertise, Request, Reply), hands it
// to the IPv6 layer and answers whoever asked once the address has passed duplicate-address
// detection; renews it at T1 and stops renewing at T2 (it sends no Rebind); releases it on
// request or when its owner goes. Its state machine orders the exchanges; its tasks are
// never cancelled, each checks the machine's state when it runs. Stack thread only, except
// the External forms.
class DHCPv6Protocol : public BasicProtocol<DHCPv6Protocol, DHCPv6Decoder, DHCPv6ProtocolConfig, DHCPv6Stats>,
                       public std::enable_shared_from_this<DHCPv6Protocol> {
 public:
  using Callback = std::function<void(Internal, std::future<void>)>;
  enum class Exchange { Solicit, Request, Renew, Release };

  // All_DHCP_Relay_Agents_and_Servers.
  static const IPv6Address AllServers;
  // The time value of the client's DUID-LLT.
  static constexpr std::uint32_t DuidTime = 205571323;

  // Makes the client over the UDP layer, registers it for port 546 and enters it in the stack.
  static std::shared_ptr<DHCPv6Protocol> Create(Internal in, UDPProtocol& udp);

  // The client DUID comes from the port's MAC address now and stays.
  DHCPv6Protocol(Internal in, UDPProtocol& udp);
  ~DHCPv6Protocol() override;

  // Starts an acquisition from INIT whatever the state (a pending one breaks its promise).
  std::future<void> perform(Internal in);
  std::future<void> perform(External);
  // Joins the pending acquisition or starts one; the callback runs once, when it ends.
  void perform_with_callback(Internal in, const Callback& callback);
  // Only in BOUND: sends a Release and waits for its answer.
  void release(Internal in);
  void release(External);
  // Only in BOUND: sends one Release and forgets the lease at once.
  void release_on_destroy(Internal in);

  // The steps the state machine's actions call.
  void startSolicit(Internal in);
  void startRequest(Internal in);
  void bind(Internal in);
  void startRenew(Internal in);
  void startRebind(Internal in);
  void startRelease(Internal in);

  // Receive side; the sender's address is not used.
  void do_pop(Internal in, Session& session, const DHCPv6Decoder& decoder);
  void collectDHCPAdvertise(Internal in, const DHCPv6Decoder& decoder, const IPv6Address& sender);
  void processDHCPReply(Internal in, const DHCPv6Decoder& decoder, const IPv6Address& sender);
  // Server and client identifiers present, no failure status, our DUID and transaction id.
  bool isReplyValid(const DHCPv6Decoder& decoder) const;
  bool isAdvertiseValid(const DHCPv6Decoder& decoder) const { return isReplyValid(decoder); }
  // isReplyValid, with an IA_NA that holds an address.
  bool isRequestReplyValid(const DHCPv6Decoder& decoder) const;

  // Ends the pending acquisition by the outcome of the address's detection.
  void waitForDuplicateAddressDetection(Internal in, std::shared_future<void> detection);

  DHCPv6::DHCPv6StateMachineBack& getStateMachine() { return mStateMachine.get(); }
  const DHCPv6::DHCPv6StateMachineBack& getStateMachine() const { return mStateMachine.get(); }
  const Time::RetransmissionTimer& getRetransmissionTimer() const { return mRetransmissionTimer; }
  const UniqueIdentifier& getClientDuid() const { return mClientDuid; }
  const UniqueIdentifier& getServerDuid() const { return mServerDuid; }
  const std::vector<std::uint8_t>& getIdentityAssociation() const { return mIdentityAssociation; }
  const IPv6Address& getLeasedAddress() const { return mLeasedAddress; }
  const IPv6Address& getServerAddress() const { return mServerAddress; }
  std::int64_t getT1() const { return mT1; }
  std::int64_t getT2() const { return mT2; }
  bool isAcquisitionPending(Internal) const { return mPromise != nullptr; }
  // Replaces the time base of the client's tasks (the port's scheduler by default).
  void setClock(Internal, std::shared_ptr<TaskClock> clock) { mClock = std::move(clock); }

 private:
  void initializeRetransmissionPolicy();
  void initializeTimer(const DHCPv6MessageTimers& timers);
  void initializeReleaseRetransmissionTimer();
  // One transmission of the exchange, if its timer allows one more; else it has run out.
  void send(Internal in, Exchange exchange);
  void sendResolved(Internal in, Exchange exchange, const IPv6Address& destination, const MACAddress& mac);
  void scheduleRetransmission(Exchange exchange, std::chrono::milliseconds delay);
  // Ends the pending acquisition with DHCPv6Timeout; nothing when none is pending.
  void failAcquisition(Internal in);
  void notifyCallbacks(Internal in, const std::function<std::future<void>()>& outcome);
  // Runs step(*this, Internal) at now + delay if the machine is then in State.
  template <typename State, typename F>
  void runLater(std::chrono::nanoseconds delay, F step);
  IPv6Protocol& ipv6() const;
  UDPProtocol& udp() const;

  DHCPv6::StateMachineWrapper mStateMachine;
  std::unique_ptr<std::promise<void>> mPromise;
  Time::RetransmissionTimer mRetransmissionTimer;
  Time::RetransmissionPolicy mRetransmissionPolicyFlags;
  UniqueIdentifier mClientDuid;
  UniqueIdentifier mServerDuid;
  std::vector<std::uint8_t> mIdentityAssociation;
  IPv6Address mLeasedAddress;
  IPv6Address mServerAddress;
  std::int64_t mT1 = 0;
  std::int64_t mT2 = 0;
  // When the bound lease's T2 falls, on mClock: the Renew exchange ends there.
  TaskClock::TimePoint mRebindAt = TaskClock::TimePoint::max();
  std::vector<Callback> mCallbacks;
  std::shared_ptr<TaskClock> mClock;
};

}  // namespace Stack
}  // namespace Calverin
