#pragma once

#include <Calverin/Stack/Exception.h>
#include <Calverin/Stack/Function.h>
#include <Calverin/Stack/PPP/CHAP.h>
#include <Calverin/Stack/PPP/IPCP.h>
#include <Calverin/Stack/PPP/IPv6CP.h>
#include <Calverin/Stack/PPP/LCP.h>
#include <Calverin/Stack/PPP/PAP.h>
#include <Calverin/Stack/PPP/PPPProtocol.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <vector>

namespace Calverin {
namespace Stack {

class PPPoESessionProtocol;
class PPPSession;
struct ReceivedData;

// The PPP link of one port over its PPPoE session: it owns LCP, PAP, CHAP, IPCP and IPv6CP,
// moves through establishment (phase 0), authentication (1) and network (2) to opened (3),
// demultiplexes received packets by protocol number and rejects unknown ones, and holds the
// sessions the IPv4 and IPv6 layers run on. It does not watch the peer (no echo of its own).
class PPPLink : public PPPProtocol {
 public:
  CALVERIN_STACK_EXCEPTION(LinkIsDead);
  CALVERIN_STACK_EXCEPTION(NoEthernet);
  CALVERIN_STACK_EXCEPTION(LinkEstablishmentTimeout);

  using StartCallback = std::function<void(Internal, std::future<void>)>;
  static constexpr std::chrono::seconds kEstablishmentTime{10};

  PPPLink(Internal in, PPPoESessionProtocol& lower);
  ~PPPLink() override;

  Protocol& getLLP() override;
  const Protocol& getLLP() const override;

  // Starts LCP on the PPPoE session; the callback gets a ready future once a network
  // protocol has opened, or LinkEstablishmentTimeout 10 s after this call.
  void start(Internal in, Session& pppoeSession, StartCallback callback);
  // Asks LCP, if there is one, for a Terminate-Request.
  void stop(Internal in);
  void openIPv4(Internal in) { mIPCP.open(in, *this); }
  void closeIPv4(Internal in) { mIPCP.close(in, *this); }
  void openIPv6(Internal in) { mIPv6CP.open(in, *this); }
  void closeIPv6(Internal in) { mIPv6CP.close(in, *this); }

  // 0x0021 and 0x0057 only; std::runtime_error "PPP: Unsupported network protocol: <id>".
  void registerProtocol(Internal in, PPPProtocolId id, Protocol& upper) override;
  Session& openSession(Internal in, Protocol& upper, PPPProtocolId id) override;
  void removeSession(Internal in, PPPProtocolId id);
  void getRemoteMAC(Internal in, RemoteMACCallback callback) override;

  // Called by the control protocols.
  void startAuthenticationPhase(Internal in, Session& pppoeSession, PPPProtocolId authProtocol);
  void startNetworkPhase(Internal in, Session& pppoeSession);
  void networkOpened(Internal in);
  void handleTimeout(Internal in);
  // LCP Protocol-Reject of the protocol with the whole rejected information field.
  void sendProtocolReject(Internal in, Session& session, PPPProtocolId protocol, const std::uint8_t* info,
                          std::size_t length, std::uint8_t id);
  // Runs the task on the port's stack thread after the delay, unless the link is gone.
  void scheduleAfter(Internal in, std::chrono::milliseconds delay, Function<void(Internal)> task);

  int getPhase() const { return mPhase; }
  Session* getLowerSession() const { return mLLS; }
  LCP* getLCP() const { return mLCP.get(); }
  PAP& getPAP() { return mPAP; }
  CHAP& getCHAP() { return mCHAP; }
  IPCP& getIPCP() { return mIPCP; }
  IPv6CP& getIPv6CP() { return mIPv6CP; }

 private:
  void do_pop(Internal in, Session& session, const ReceivedData& received);
  void deliver(Internal in, Session& session, NetworkControlProtocol& control, std::shared_ptr<PPPSession>& network,
               PPPProtocolId id, const std::uint8_t* info, std::size_t length, const ReceivedData& received);

  PPPoESessionProtocol& mLLP;
  Session* mLLS = nullptr;
  std::shared_ptr<PPPSession> mIPv4Session;
  std::shared_ptr<PPPSession> mIPv6Session;
  std::unique_ptr<LCP> mLCP;
  PAP mPAP;
  CHAP mCHAP;
  IPCP mIPCP;
  IPv6CP mIPv6CP;
  int mPhase = 0;
  std::vector<StartCallback> mStartCallbacks;
  // Timer tasks on the port's scheduler hold only this: the link may go before the scheduler.
  std::shared_ptr<char> mAlive = std::make_shared<char>();
};

}  // namespace Stack
}  // namespace Calverin
