#include <Calverin/Stack/DHCPv6Protocol.h>

#include "dhcp/DHCPClientSupport.h"

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/DHCPv6IANAOption.h>
#include <Calverin/Stack/DHCPv6IDOption.h>
#include <Calverin/Stack/DHCPv6Messages.h>
#include <Calverin/Stack/DHCPv6StatusOption.h>
#include <Calverin/Stack/DHCPv6UnicastOption.h>
#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/IPv6Protocol.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/UDPProtocol.h>
#include <Calverin/Stack/UDPSession.h>

#include <string>
#include <utility>

namespace Calverin {
namespace Stack {

using namespace DHCPv6;
using namespace DHCPClient;
using Codes = DHCPv6OptionCodes;

const IPv6Address DHCPv6Protocol::AllServers = IPv6Address::FromString("ff02::1:2");

namespace {

constexpr const char* kTimeoutText = "No DHCPAdvertise received";

}  // namespace

std::shared_ptr<DHCPv6Protocol> DHCPv6Protocol::Create(Internal in, UDPProtocol& udp) {
  return DHCPClient::Create<DHCPv6Protocol>(in, udp, DHCPv6ClientPort);
}

DHCPv6Protocol::DHCPv6Protocol(Internal in, UDPProtocol& udp)
    : BasicProtocol(udp),
      mStateMachine(this),
      mClientDuid(mStack.getProtocol<EthernetProtocol>(in).getLocalMAC(in), DuidTime),
      mServerAddress(AllServers),
      mClock(std::make_shared<SchedulerClock>(mStack.getScheduler())) {}

// Waiting callbacks go with the client uncalled; a pending promise breaks.
DHCPv6Protocol::~DHCPv6Protocol() = default;

IPv6Protocol& DHCPv6Protocol::ipv6() const { return dynamic_cast<IPv6Protocol&>(udp().getLLP()); }

UDPProtocol& DHCPv6Protocol::udp() const {
  return static_cast<UDPProtocol&>(const_cast<DHCPv6Protocol*>(this)->getLLP());
}

template <typename State, typename F>
void DHCPv6Protocol::runLater(std::chrono::nanoseconds delay, F step) {
  RunLater<State>(*mClock, weak_from_this(), delay, "DHCPv6Protocol: a timed step failed: ", step);
}

// Acquisition and release

std::future<void> DHCPv6Protocol::perform(Internal) {
  // The promise exists before the first Solicit, so that an exchange that cannot send at
  // all still ends the acquisition. A pending promise breaks here.
  mPromise = std::make_unique<std::promise<void>>();
  std::future<void> future = mPromise->get_future();
  ResetStatemachine(mStateMachine.get());
  ProcessEvent(mStateMachine.get(), AcquireEvent());
  return future;
}

std::future<void> DHCPv6Protocol::perform(External) {
  return CallOnStack(mStack.getScheduler(), [this](Internal in) { return perform(in); });
}

void DHCPv6Protocol::perform_with_callback(Internal in, const Callback& callback) {
  // Added first: an acquisition that ends at once still calls it.
  mCallbacks.push_back(callback);
  if (!mPromise) perform(in);
}

void DHCPv6Protocol::release(Internal) {
  if (IsFlagActive<Flags::AllowRelease>(mStateMachine.get())) ProcessEvent(mStateMachine.get(), ReleaseEvent());
}

void DHCPv6Protocol::release(External) {
  DispatchToStack(mStack.getScheduler(), weak_from_this(), [](DHCPv6Protocol& self, Internal in) { self.release(in); });
}

void DHCPv6Protocol::release_on_destroy(Internal) {
  if (IsFlagActive<Flags::AllowRelease>(mStateMachine.get()))
    ProcessEvent(mStateMachine.get(), ReleaseOnDestroyEvent());
}

void DHCPv6Protocol::notifyCallbacks(Internal in, const std::function<std::future<void>()>& outcome) {
  CallEach(in, mCallbacks, "Caught exception from DHCPv6 callback: ", outcome);
}

void DHCPv6Protocol::failAcquisition(Internal in) {
  if (!mPromise) return;
  // Taken out first: a callback may start the next acquisition.
  const std::unique_ptr<std::promise<void>> promise = std::move(mPromise);
  const std::exception_ptr error = std::make_exception_ptr(DHCPv6Timeout(std::string(kTimeoutText)));
  notifyCallbacks(in, [error] { return MakeExceptionalFuture<void>(error); });
  promise->set_exception(error);
}

void DHCPv6Protocol::waitForDuplicateAddressDetection(Internal in, std::shared_future<void> detection) {
  if (!mPromise) return;
  const std::unique_ptr<std::promise<void>> promise = std::move(mPromise);
  std::exception_ptr error;
  switch (detection.wait_for(std::chrono::seconds(0))) {
    case std::future_status::ready:
      try {
        detection.get();
      } catch (...) {
        error = std::current_exception();
      }
      break;
    case std::future_status::deferred:
      FV_LOG(ERROR) << "Unexpected future status: deferred.";
      break;
    case std::future_status::timeout:
      FV_LOG(ERROR) << "DAD has not finished after timeout!";
      break;
  }
  if (error) {
    notifyCallbacks(in, [error] { return MakeExceptionalFuture<void>(error); });
    promise->set_exception(error);
  } else {
    notifyCallbacks(in, [] { return MakeReadyFuture(); });
    promise->set_value();
  }
}

// Retransmission set-up

void DHCPv6Protocol::initializeRetransmissionPolicy() {
  ApplyRetransmissionPolicy(mRetransmissionPolicyFlags, mRetransmissionPolicy.load());
}

void DHCPv6Protocol::initializeTimer(const DHCPv6MessageTimers& timers) {
  mRetransmissionTimer.Initialize(timers.getInitialTimeout(), timers.getMaxTimeout(), timers.getMaxRetries(),
                                  timers.getMaxDuration(), mRetransmissionPolicyFlags, mBackoffFactor);
  mRetransmissionTimer.resetRetransmissionTimer();
}

// A maximum timeout of 0 sets no upper limit on the waits between Releases.
void DHCPv6Protocol::initializeReleaseRetransmissionTimer() {
  // REL_TIMEOUT 1 s and REL_MAX_RC 5 of RFC 3315 §5.5 (RFC 8415 §7.6 lowered REL_MAX_RC to 4).
  mRetransmissionTimer.Initialize(std::chrono::seconds(1), std::chrono::nanoseconds(0), 5,
                                  std::chrono::nanoseconds(0), mRetransmissionPolicyFlags, mBackoffFactor);
  mRetransmissionTimer.resetRetransmissionTimer();
}

// Exchanges

void DHCPv6Protocol::startSolicit(Internal in) {
  mServerAddress = AllServers;
  initializeRetransmissionPolicy();
  initializeTimer(mSolicit);
  send(in, Exchange::Solicit);
}

void DHCPv6Protocol::startRequest(Internal in) {
  initializeTimer(mRequest);
  send(in, Exchange::Request);
}

void DHCPv6Protocol::startRenew(Internal in) {
  initializeTimer(mRenew);
  send(in, Exchange::Renew);
}

// There is no Rebind message: the client waits for a Reply or a new acquisition.
// RFC 8415 §18.2.5 would multicast Rebind messages from T2 until the valid lifetimes end.
void DHCPv6Protocol::startRebind(Internal) { initializeTimer(mRenew); }

void DHCPv6Protocol::startRelease(Internal in) {
  initializeReleaseRetransmissionTimer();
  send(in, Exchange::Release);
}

void DHCPv6Protocol::send(Internal in, Exchange exchange) {
  // The Renew exchange ends at T2 (RFC 8415 §18.2.4). A T1 or retransmission step that runs
  // only at or after T2, on a stack thread held up past both, sends nothing: the T2 step, due
  // as well, runs next.
  if (exchange == Exchange::Renew && mClock->now() >= mRebindAt) return;
  if (!mRetransmissionTimer.isRetransmissionAllowed()) {
    // An unanswered Release ends silently; the others fail a pending acquisition.
    if (exchange != Exchange::Release) failAcquisition(in);
    return;
  }
  // Renew goes to the server's own address only where its Reply granted the Server Unicast option
  // (RFC 8415 §21.12); everything else to All_DHCP_Relay_Agents_and_Servers, ff02::1:2.
  const IPv6Address destination = exchange == Exchange::Renew ? mServerAddress : AllServers;
  std::weak_ptr<DHCPv6Protocol> weak = weak_from_this();
  ipv6().resolve(in, destination, [weak, exchange, destination](Internal i, std::future<MACAddress> resolved) {
    const auto self = weak.lock();
    if (!self) return;
    MACAddress mac;
    try {
      mac = resolved.get();
    } catch (const std::exception& e) {
      // Only a unicast server can fail to resolve: this Renew, and its retransmissions, stop.
      FV_LOG(INFO) << "DHCPv6Protocol: the server " << destination << " did not resolve: " << e.what();
      return;
    }
    Guarded("DHCPv6Protocol: sending failed: ", [&] { self->sendResolved(i, exchange, destination, mac); });
  });
}

void DHCPv6Protocol::sendResolved(Internal in, Exchange exchange, const IPv6Address& destination,
                                  const MACAddress& mac) {
  Packet packet;
  const auto id = static_cast<std::uint16_t>(mTransactionId);
  switch (exchange) {
    case Exchange::Solicit: MakeDHCPv6Solicitation(packet, id, mClientDuid); break;
    case Exchange::Request: MakeDHCPv6Request(packet, id, mClientDuid, mServerDuid); break;
    case Exchange::Renew: MakeDHCPv6Renew(packet, id, mClientDuid, mServerDuid, mIdentityAssociation); break;
    case Exchange::Release: MakeDHCPv6Release(packet, id, mClientDuid, mServerDuid, mIdentityAssociation); break;
  }
  PushOnce(in, OpenUDPv6SessionWithMAC(in, udp(), DHCPv6ClientPort, DHCPv6ServerPort, destination, mac), packet);
  ++mStats.mSent;
  if (exchange == Exchange::Solicit) mStats.mSolicitTime = SystemNanosNow();
  if (exchange == Exchange::Request) mStats.mRequestTime = SystemNanosNow();
  scheduleRetransmission(exchange, std::chrono::milliseconds(mRetransmissionTimer.getTimeout()));
  mRetransmissionTimer.updateRetransmissionParameters();
}

void DHCPv6Protocol::scheduleRetransmission(Exchange exchange, std::chrono::milliseconds delay) {
  switch (exchange) {
    case Exchange::Solicit:
      return runLater<SELECTING>(delay, [](DHCPv6Protocol& self, Internal i) { self.send(i, Exchange::Solicit); });
    case Exchange::Request:
      return runLater<REQUESTING>(delay, [](DHCPv6Protocol& self, Internal i) { self.send(i, Exchange::Request); });
    case Exchange::Renew:
      return runLater<RENEWING>(delay, [](DHCPv6Protocol& self, Internal i) { self.send(i, Exchange::Renew); });
    case Exchange::Release:
      return runLater<RELEASING>(delay, [](DHCPv6Protocol& self, Internal i) { self.send(i, Exchange::Release); });
  }
}

void DHCPv6Protocol::bind(Internal) {
  mRebindAt = mClock->now() + std::chrono::seconds(mT2);
  runLater<BOUND>(std::chrono::seconds(mT1),
                  [](DHCPv6Protocol& self, Internal) { ProcessEvent(self.getStateMachine(), RenewTimeEvent()); });
  runLater<RENEWING>(std::chrono::seconds(mT2),
                     [](DHCPv6Protocol& self, Internal) { ProcessEvent(self.getStateMachine(), RebindTimeEvent()); });
}

// Receiving

void DHCPv6Protocol::do_pop(Internal in, Session& session, const DHCPv6Decoder& decoder) {
  ++mStats.mReceived;
  const IPv6Address sender;
  Guarded("DHCPv6Protocol: handling a received message failed: ", [&] {
    switch (static_cast<DHCPv6MessageType>(decoder.getMessageType())) {
      case DHCPv6MessageType::ADVERTISE:
        collectDHCPAdvertise(in, decoder, sender);
        mStats.mAdvertiseTime = NanosSinceEpoch(decoder.getReceiveTime());
        break;
      case DHCPv6MessageType::REPLY:
        processDHCPReply(in, decoder, sender);
        mStats.mReplyTime = NanosSinceEpoch(decoder.getReceiveTime());
        break;
      default:
        break;
    }
  });
  session.close_if_unused(in);
}

bool DHCPv6Protocol::isReplyValid(const DHCPv6Decoder& decoder) const {
  const DHCPv6Options& options = decoder.getOptions();
  // RFC 8415 §16.10: a server identifier, our client identifier and our transaction id; any
  // status but Success refuses the message.
  if (!options.has(Codes::OPTION_SERVERID)) return false;
  const auto client = options.find<DHCPv6IDOption>(Codes::OPTION_CLIENTID);
  if (!client) return false;
  if (options.has(Codes::OPTION_STATUS_CODE)) {
    const auto status = options.find<DHCPv6StatusOption>(Codes::OPTION_STATUS_CODE);
    if (!status || status->getStatusCode() != static_cast<std::uint16_t>(DHCPv6StatusCode::SUCCESS)) return false;
  }
  return client->getDuid() == mClientDuid && decoder.getTransactionId() == mTransactionId;
}

bool DHCPv6Protocol::isRequestReplyValid(const DHCPv6Decoder& decoder) const {
  if (!isReplyValid(decoder)) return false;
  const auto iana = decoder.getOptions().find<DHCPv6IANAOption>(Codes::OPTION_IA_NA);
  return iana && iana->getAddress();
}

void DHCPv6Protocol::collectDHCPAdvertise(Internal, const DHCPv6Decoder& decoder, const IPv6Address&) {
  if (!isAdvertiseValid(decoder)) return;
  // Also outside SELECTING: later Request retransmissions name the last server heard.
  mServerDuid = decoder.getOptions().find<DHCPv6IDOption>(Codes::OPTION_SERVERID)->getDuid();
  // The first valid Advertise is taken at once, without collecting Advertises for the first RT or
  // weighing their preferences (RFC 8415 §18.2.1, §18.2.9).
  ProcessEvent(mStateMachine.get(), AdvertiseEvent());
}

void DHCPv6Protocol::processDHCPReply(Internal in, const DHCPv6Decoder& decoder, const IPv6Address&) {
  if (IsFlagActive<RELEASING>(mStateMachine.get())) {
    if (!isReplyValid(decoder)) return;
    ipv6().removeDHCPAddress(in, mLeasedAddress);
    ProcessEvent(mStateMachine.get(), ReleaseReplyEvent());
    return;
  }
  if (!isRequestReplyValid(decoder)) return;
  const DHCPv6Options& options = decoder.getOptions();
  mServerAddress = AllServers;
  const auto iana = options.find<DHCPv6IANAOption>(Codes::OPTION_IA_NA);
  const DHCPv6IAOption& address = *iana->getAddress();
  mIdentityAssociation = iana->getBody();
  mLeasedAddress = address.getAddress();
  const std::uint32_t preferred = address.getPreferredLifetime();
  // T1 and T2 of 0 leave the times to us (RFC 8415 §14.2, which suggests 0.5 and 0.8 of the
  // preferred lifetime): here 0.5 and 0.875, as in DHCPv4.
  mT1 = iana->getT1() ? iana->getT1() : static_cast<std::uint32_t>(preferred * 0.5);
  mT2 = iana->getT2() ? iana->getT2() : static_cast<std::uint32_t>(preferred * 0.875);
  std::shared_future<void> detection;
  try {
    detection = ipv6().addDHCPAddress(in, mLeasedAddress, std::chrono::seconds(preferred),
                                      std::chrono::seconds(address.getValidLifetime()));
  } catch (const IPv6Protocol::AlreadyPerformingDuplicateAddressDetection&) {
    // A repeated Reply while the address is still being checked: the wait already
    // scheduled for the first one reports the outcome.
  }
  if (const auto unicast = options.find<DHCPv6UnicastOption>(Codes::OPTION_UNICAST))
    mServerAddress = unicast->getServerAddress();
  // The acquisition ends once duplicate-address detection has had RetransTime to object (RFC
  // 8415 §18.2.10.1).
  if (detection.valid()) {
    std::weak_ptr<DHCPv6Protocol> weak = weak_from_this();
    mClock->runAt(mClock->now() + ipv6().getRetransTime(in), [weak, detection](Internal i) {
      if (const auto self = weak.lock()) self->waitForDuplicateAddressDetection(i, detection);
    });
  }
  ProcessEvent(mStateMachine.get(), ReplyEvent());
}

}  // namespace Stack
}  // namespace Calverin
