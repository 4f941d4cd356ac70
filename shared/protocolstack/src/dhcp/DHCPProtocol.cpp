#include <Calverin/Stack/DHCPProtocol.h>

#include "dhcp/DHCPClientSupport.h"

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/DHCPMessages.h>
#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/UDPProtocol.h>
#include <Calverin/Stack/UDPSession.h>

#include <algorithm>
#include <string>
#include <utility>

namespace Calverin {
namespace Stack {

using namespace DHCP;
using namespace DHCPClient;

namespace {

const IPv4Address kBroadcastIP(255, 255, 255, 255);
const MACAddress kBroadcastMAC({0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
constexpr std::chrono::seconds kMaximumTimeout(64);
// Renewing and rebinding repeat after half the time left, but never sooner than this.
// (RFC 2131 §4.4.5: half the time left to T2, or to the lease's end, down to 60 s.)
constexpr std::int64_t kMinimumRepeat = 60000;

std::int64_t NextRepeat(std::int64_t interval) { return interval < 2 * kMinimumRepeat ? kMinimumRepeat : interval / 2; }

std::int64_t FirstRepeat(std::int64_t span) { return span > 2 * kMinimumRepeat - 1 ? span / 2 : kMinimumRepeat; }

}  // namespace

std::shared_ptr<DHCPProtocol> DHCPProtocol::Create(Internal in, UDPProtocol& udp) {
  return DHCPClient::Create<DHCPProtocol>(in, udp, DHCPClientPort);
}

DHCPProtocol::DHCPProtocol(Internal, UDPProtocol& udp)
    : BasicProtocol(udp), mStateMachine(this), mClock(std::make_shared<SchedulerClock>(mStack.getScheduler())) {}

// Waiting callbacks go with the client; a pending promise breaks.
DHCPProtocol::~DHCPProtocol() = default;

IPv4Protocol& DHCPProtocol::ipv4(Internal in) const {
  return const_cast<IPv4Protocol&>(mStack.getProtocol<IPv4Protocol>(in));
}

UDPProtocol& DHCPProtocol::udp() const { return static_cast<UDPProtocol&>(const_cast<DHCPProtocol*>(this)->getLLP()); }

const MACAddress& DHCPProtocol::localMAC(Internal in) const {
  return mStack.getProtocol<EthernetProtocol>(in).getLocalMAC(in);
}

std::uint16_t DHCPProtocol::secondsSinceStart() const {
  return static_cast<std::uint16_t>(
      std::chrono::duration_cast<std::chrono::seconds>(mClock->now() - mExchangeStart).count());
}

// A step runs only in the state and the discovery it was timed for: a discovery started over
// meanwhile (after a NAK) has its own retransmissions and lease timers.
template <typename State, typename F>
void DHCPProtocol::runLater(std::chrono::nanoseconds delay, F step) {
  const std::uint64_t discovery = mDiscoveries;
  RunLater<State>(*mClock, weak_from_this(), delay, "DHCPProtocol: a timed step failed: ",
                  [discovery, step](DHCPProtocol& self, Internal in) {
                    if (self.mDiscoveries == discovery) step(self, in);
                  });
}

// Acquisition and release

std::future<DHCPProtocol::LeasePtr> DHCPProtocol::perform(Internal) {
  // The promise exists before discovery starts, so that a discovery that may not send at
  // all still ends the acquisition. A pending promise breaks here.
  mPromise = std::make_unique<std::promise<LeasePtr>>();
  std::future<LeasePtr> future = mPromise->get_future();
  mRefusedRequests = 0;
  ResetStatemachine(mStateMachine.get());
  ProcessEvent(mStateMachine.get(), AcquireEvent());
  return future;
}

std::future<DHCPProtocol::LeasePtr> DHCPProtocol::perform(External) {
  return CallOnStack(mStack.getScheduler(), [this](Internal in) { return perform(in); });
}

void DHCPProtocol::perform_with_callback(Internal in, const Callback& callback) {
  mCallbacks.push_back(callback);
  if (!mPromise) perform(in);
}

void DHCPProtocol::release(Internal in) { release(in, std::function<void(Internal)>()); }

void DHCPProtocol::release(Internal in, std::function<void(Internal)> sent) {
  mReleaseSent = std::move(sent);
  ProcessEvent(mStateMachine.get(), ReleaseEvent());
  // Not bound: nothing was released.
  if (const std::function<void(Internal)> done = std::move(mReleaseSent)) {
    mReleaseSent = nullptr;
    done(in);
  }
}

void DHCPProtocol::release(External) {
  DispatchToStack(mStack.getScheduler(), weak_from_this(), [](DHCPProtocol& self, Internal in) { self.release(in); });
}

void DHCPProtocol::callCallbacks(Internal in, const std::function<std::future<LeasePtr>()>& outcome) {
  CallEach(in, mCallbacks, "Caught exception while invoking DHCP callback: ", outcome);
}

void DHCPProtocol::failAcquisition(Internal in, const char* text) {
  if (!mPromise) return;
  const std::exception_ptr error = std::make_exception_ptr(DHCPTimeout(std::string(text)));
  callCallbacks(in, [error] { return MakeExceptionalFuture<LeasePtr>(error); });
  mPromise->set_exception(error);
  mPromise.reset();
}

// Retransmission set-up

void DHCPProtocol::initializeRetransmissionPolicy() {
  ApplyRetransmissionPolicy(mTimerPolicy, mRetransmissionPolicy.load());
}

void DHCPProtocol::initializeDiscoverRetransmissionTimer() {
  const std::chrono::nanoseconds initial = getInitialDiscoverTimeout();
  const std::chrono::nanoseconds maximum = mTimerPolicy.getFlags() ? kMaximumTimeout : initial;
  mRetransmissionTimer.Initialize(initial, maximum, static_cast<std::uint32_t>(mMaximumDiscoverRetries.load()),
                                  std::chrono::nanoseconds(0), mTimerPolicy, 2.0);
  mRetransmissionTimer.resetRetransmissionTimer();
}

void DHCPProtocol::initializeRequestRetransmissionTimer() {
  const std::chrono::nanoseconds initial = getInitialRequestTimeout();
  const std::chrono::nanoseconds maximum = mTimerPolicy.getFlags() ? kMaximumTimeout : initial;
  mRetransmissionTimer.Initialize(initial, maximum, static_cast<std::uint32_t>(mMaximumRequestRetries.load()),
                                  std::chrono::nanoseconds(0), mTimerPolicy, 2.0);
  mRetransmissionTimer.resetRetransmissionTimer();
}

// Sending

void DHCPProtocol::send(Internal in, const IPv4Address& destination, const MACAddress& mac, Packet& packet) {
  PushOnce(in, OpenUDPv4SessionWithMAC(in, udp(), DHCPClientPort, DHCPServerPort, destination, mac), packet);
  ++mStats.mSent;
}

void DHCPProtocol::startDiscover(Internal in) {
  initializeRetransmissionPolicy();
  initializeDiscoverRetransmissionTimer();
  ipv4(in).reconfigure(in, IPv4Address(), IPv4Address(), IPv4Address());
  mOffers.clear();
  ++mDiscoveries;
  mExchangeStart = mClock->now();
  sendDHCPDiscover(in);
}

void DHCPProtocol::sendDHCPDiscover(Internal in) {
  IPv4Protocol& layer = ipv4(in);
  if (!mRetransmissionTimer.isRetransmissionAllowed()) {
    layer.disablePromiscuous(in);
    failAcquisition(in, "No DHCPoffer received");
    return;
  }
  const bool broadcast = mBroadcastEnabled.load();
  // Without the broadcast flag the server answers to the offered address, which the port
  // does not have yet.
  if (!broadcast) layer.enablePromiscuous(in);
  Packet packet;
  MakeDHCPDiscover(packet, mTransactionId, localMAC(in), secondsSinceStart(), mOptions, broadcast);
  send(in, kBroadcastIP, kBroadcastMAC, packet);
  mStats.mDiscoverTime = SystemNanosNow();
  // Retransmission (RFC 2131 §4.1): with the exponential policy the wait doubles up to 64 s;
  // randomisation is ±10% of it rather than RFC 2131's ±1 s.
  runLater<SELECTING>(std::chrono::milliseconds(mRetransmissionTimer.getTimeout()),
                      [](DHCPProtocol& self, Internal i) { self.sendDHCPDiscover(i); });
  mRetransmissionTimer.updateRetransmissionParameters();
}

void DHCPProtocol::startRequest(Internal in) {
  initializeRequestRetransmissionTimer();
  sendDHCPRequest(in);
}

void DHCPProtocol::sendDHCPRequest(Internal in) {
  IPv4Protocol& layer = ipv4(in);
  if (!mRetransmissionTimer.isRetransmissionAllowed()) {
    layer.disablePromiscuous(in);
    failAcquisition(in, "No DHCPack received");
    return;
  }
  if (!mBroadcastEnabled.load()) layer.enablePromiscuous(in);
  do_sendDHCPRequest(in);
  runLater<REQUESTING>(std::chrono::milliseconds(mRetransmissionTimer.getTimeout()),
                       [](DHCPProtocol& self, Internal i) { self.sendDHCPRequest(i); });
  mRetransmissionTimer.updateRetransmissionParameters();
}

void DHCPProtocol::do_sendDHCPRequest(Internal in) {
  if (mOffers.empty()) throw std::logic_error("DHCPProtocol: requesting without an offer");
  const DHCPLease& offer = *mOffers.begin()->second;
  Packet packet;
  MakeDHCPRequest(packet, mTransactionId, localMAC(in), offer.mYourAddress, offer.mServerIdentifier,
                  secondsSinceStart(), mOptions, mBroadcastEnabled.load());
  send(in, kBroadcastIP, kBroadcastMAC, packet);
  mStats.mRequestTime = SystemNanosNow();
}

void DHCPProtocol::bind(Internal in) {
  // The address is bound without the ARP check of RFC 2131 §4.4.1: no DHCPDECLINE is ever sent.
  if (mPromise) {
    const LeasePtr lease = mLease;
    callCallbacks(in, [lease] { return MakeReadyFuture(lease); });
    arpDHCPServer(in);
    mPromise->set_value(lease);
    mPromise.reset();
  }
  const double seconds = mLease ? static_cast<double>(mLease->mLeaseTime) : 0.0;
  // T1 at half the lease and T2 at 7/8 of it (RFC 2131 §4.4.5); the T1 and T2 options (58, 59)
  // are not read. The lease itself never ends here: REBINDING repeats its broadcast until an ACK
  // or a NAK, where RFC 2131 §4.4.5 falls back to INIT once the lease has run out.
  const std::chrono::nanoseconds t1(static_cast<std::int64_t>(seconds * 0.5 * 1e9));
  const std::chrono::nanoseconds t2(static_cast<std::int64_t>(seconds * 0.875 * 1e9));
  const std::int64_t t1ms = std::chrono::ceil<std::chrono::milliseconds>(t1).count();
  const std::int64_t t2ms = std::chrono::ceil<std::chrono::milliseconds>(t2).count();
  mRenewInterval = FirstRepeat(t2ms - t1ms);
  mRebindInterval = FirstRepeat(static_cast<std::int64_t>(seconds * 1000) - t2ms);
  runLater<BOUND>(t1, [](DHCPProtocol& self, Internal) { ProcessEvent(self.getStateMachine(), RenewTimeEvent()); });
  runLater<RENEWING>(t2, [](DHCPProtocol& self, Internal) { ProcessEvent(self.getStateMachine(), RebindTimeEvent()); });
}

void DHCPProtocol::arpDHCPServer(Internal in) {
  const std::weak_ptr<DHCPLease> target = mLease;
  if (!mLease) return;
  Guarded("Failed to resolve the DHCP server. Reason: ", [&] {
    ipv4(in).resolve(in, mLease->mServerAddress, true, [target](Internal, std::future<MACAddress> result) {
      Guarded("Failed to resolve the DHCP server. Reason: ", [&] {
        const MACAddress mac = result.get();
        if (const auto lease = target.lock()) lease->mServerMAC = mac;
      });
    });
  });
}

void DHCPProtocol::startRenew(Internal in) {
  initializeRequestRetransmissionTimer();
  sendDHCPRenew(in);
}

void DHCPProtocol::sendDHCPRenew(Internal in) {
  const LeasePtr lease = mLease;
  if (lease) {
    constexpr const char* kFailed = "Caught exception while trying to send a DHCP renew request: ";
    std::weak_ptr<DHCPProtocol> weak = weak_from_this();
    Guarded(kFailed, [&] {
      ipv4(in).resolve(in, lease->mServerAddress, true, [weak, lease](Internal i, std::future<MACAddress> result) {
        const auto self = weak.lock();
        Guarded(kFailed, [&] {
          const MACAddress mac = result.get();
          // A late answer for a lease given up or replaced meanwhile sends nothing.
          if (!self || self->mLease != lease) return;
          Packet packet;
          MakeDHCPRenewRequest(packet, self->mTransactionId, self->localMAC(i), lease->mYourAddress,
                               self->secondsSinceStart(), self->mOptions);
          self->send(i, lease->mServerAddress, mac, packet);
        });
      });
    });
  }
  runLater<RENEWING>(std::chrono::milliseconds(mRenewInterval),
                     [](DHCPProtocol& self, Internal i) { self.sendDHCPRenew(i); });
  mRenewInterval = NextRepeat(mRenewInterval);
}

void DHCPProtocol::startRebind(Internal in) {
  initializeRequestRetransmissionTimer();
  sendDHCPRebind(in);
}

void DHCPProtocol::sendDHCPRebind(Internal in) {
  if (mLease) {
    Packet packet;
    MakeDHCPRebindRequest(packet, mTransactionId, localMAC(in), mLease->mYourAddress, secondsSinceStart(), mOptions);
    send(in, kBroadcastIP, kBroadcastMAC, packet);
  }
  runLater<REBINDING>(std::chrono::milliseconds(mRebindInterval),
                      [](DHCPProtocol& self, Internal i) { self.sendDHCPRebind(i); });
  mRebindInterval = NextRepeat(mRebindInterval);
}

void DHCPProtocol::haltNetwork(Internal in) {
  ipv4(in).reconfigure(in, IPv4Address(), IPv4Address(), IPv4Address());
  ProcessEvent(mStateMachine.get(), AcquireEvent());
}

void DHCPProtocol::startRelease(Internal in) {
  const LeasePtr lease = std::move(mLease);
  mLease.reset();
  std::function<void(Internal)> sent = std::move(mReleaseSent);
  mReleaseSent = nullptr;
  const auto done = [sent](Internal i) {
    if (sent) sent(i);
  };
  IPv4Protocol& layer = ipv4(in);
  if (!lease) {
    layer.reconfigure(in, IPv4Address(), IPv4Address(), IPv4Address());
    return done(in);
  }
  // The RELEASE leaves from the leased address, before the configuration is cleared.
  if (lease->mServerMAC != MACAddress()) {
    sendDHCPRelease(in, *lease, lease->mServerMAC);
    layer.reconfigure(in, IPv4Address(), IPv4Address(), IPv4Address());
    return done(in);
  }
  // A lease from a renewal or rebinding, or one whose server has not answered ARP yet, has
  // no server MAC: resolve it first (the cache usually knows it from the last RENEW).
  std::weak_ptr<DHCPProtocol> weak = weak_from_this();
  const std::uint64_t discoveries = mDiscoveries;
  layer.resolve(in, lease->mServerAddress, true,
                [weak, lease, discoveries, done](Internal i, std::future<MACAddress> result) {
                  const auto self = weak.lock();
                  if (!self) return;
                  Guarded("Failed to send the DHCP release. Reason: ",
                          [&] { self->sendDHCPRelease(i, *lease, result.get()); });
                  // Unless a new discovery has started meanwhile (it cleared the layer itself).
                  if (self->mDiscoveries == discoveries)
                    self->ipv4(i).reconfigure(i, IPv4Address(), IPv4Address(), IPv4Address());
                  done(i);
                });
}

void DHCPProtocol::sendDHCPRelease(Internal in, const DHCPLease& lease, const MACAddress& serverMAC) {
  Packet packet;
  MakeDHCPRelease(packet, mTransactionId, localMAC(in), lease.mYourAddress, lease.mServerAddress);
  send(in, lease.mServerAddress, serverMAC, packet);
}

// Receiving

void DHCPProtocol::do_pop(Internal in, Session& session, const DHCPDecoder& decoder) {
  ++mStats.mReceived;
  Guarded("DHCPProtocol: handling a received message failed: ", [&] {
    switch (static_cast<DHCPMessageType>(decoder.getMessageType())) {
      case DHCPMessageType::OFFER:
        collectDHCPOffer(in, decoder);
        mStats.mOfferTime = NanosSinceEpoch(decoder.getReceiveTime());
        break;
      case DHCPMessageType::ACK:
        processAck(in, decoder);
        mStats.mAckTime = NanosSinceEpoch(decoder.getReceiveTime());
        break;
      case DHCPMessageType::NAK:
        processNack(in, decoder);
        break;
      default:
        break;
    }
  });
  session.close_if_unused(in);
}

bool DHCPProtocol::isOfferValid(Internal, const DHCPDecoder& decoder) const {
  // The first offer with our xid is taken at once; RFC 2131 §4.4.1 lets a client collect offers
  // for a while and choose.
  return decoder.getXid() == mTransactionId && IsFlagActive<SELECTING>(mStateMachine.get());
}

bool DHCPProtocol::isPackValid(Internal, const DHCPDecoder& decoder) const {
  const auto& machine = mStateMachine.get();
  return decoder.getXid() == mTransactionId &&
         (IsFlagActive<REQUESTING>(machine) || IsFlagActive<RENEWING>(machine) || IsFlagActive<REBINDING>(machine));
}

bool DHCPProtocol::isNackValid(Internal, const DHCPDecoder& decoder) const {
  const auto& machine = mStateMachine.get();
  // A NAK of the REQUEST of SELECTING restarts at INIT (RFC 2131 §4.4.1), as one of a renewal
  // or rebinding does.
  return decoder.getXid() == mTransactionId &&
         (IsFlagActive<REQUESTING>(machine) || IsFlagActive<RENEWING>(machine) || IsFlagActive<REBINDING>(machine));
}

void DHCPProtocol::collectDHCPOffer(Internal in, const DHCPDecoder& decoder) {
  if (!isOfferValid(in, decoder)) return;
  const LeasePtr offer = DHCPLease::FromMessage(decoder, true);
  mOffers[offer->mServerAddress] = offer;
  ipv4(in).disablePromiscuous(in);
  ProcessEvent(mStateMachine.get(), OfferEvent());
}

void DHCPProtocol::processAck(Internal in, const DHCPDecoder& decoder) {
  if (!isPackValid(in, decoder)) return;
  mLease = DHCPLease::FromMessage(decoder, false);
  // Bound (or bound again): the port takes only its own packets from now on.
  ipv4(in).disablePromiscuous(in);
  ProcessEvent(mStateMachine.get(), AckEvent());
}

void DHCPProtocol::processNack(Internal in, const DHCPDecoder& decoder) {
  if (!isNackValid(in, decoder)) return;
  // Each refused REQUEST starts discovery over; a server that refuses every one ends the
  // acquisition after as many refusals as the REQUEST exchange has attempts, as it would
  // end without any answer.
  if (IsFlagActive<REQUESTING>(mStateMachine.get()) &&
      ++mRefusedRequests > std::max<std::int64_t>(mMaximumRequestRetries.load(), 0)) {
    ResetStatemachine(mStateMachine.get());
    ++mDiscoveries;  // the REQUEST's retransmissions end here
    ipv4(in).disablePromiscuous(in);
    failAcquisition(in, "No DHCPack received");
    return;
  }
  ProcessEvent(mStateMachine.get(), NakEvent());
}

}  // namespace Stack
}  // namespace Calverin
