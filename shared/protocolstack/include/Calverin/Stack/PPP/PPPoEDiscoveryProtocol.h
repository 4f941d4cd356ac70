#pragma once

#include <Calverin/MACAddress.h>
#include <Calverin/Stack/Exception.h>
#include <Calverin/Stack/Function.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/Protocol.h>
#include <Calverin/Stack/PPP/PPPoEFrames.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace Calverin {
class LogLimiter;

namespace Stack {

class EthernetProtocol;
class PPPLink;
class PPPoESession;
class PPPoESessionProtocol;
class Session;
struct ReceivedData;

// The discovery stage of PPPoE (EtherType 0x8863) for one port: PADI broadcast, the first
// PADO offering the service, PADR to that access concentrator, its PADS opens the session;
// PADT ends it. Made once per port, it finds or makes the port's session protocol and PPP
// link. It runs one discovery in its life: the state never returns to Initial. Stack thread
// only, except getState().
class PPPoEDiscoveryProtocol : public Protocol {
 public:
  enum class State : std::int32_t {
    Initial = 0,
    DiscoveryInitiationSent = 1,
    DiscoveryRequestSent = 2,
    SessionActive = 3,
    Terminated = 4,
  };

  // Discovery got no answer within its retries.
  CALVERIN_STACK_EXCEPTION(DiscoveryTimeout);
  // A discovery was started on this port before.
  CALVERIN_STACK_EXCEPTION(AlreadyStarted);
  CALVERIN_STACK_EXCEPTION_OPTIONAL_VALUE(ServiceNameError, std::string);

  using SessionCallback = std::function<void(Internal, std::future<PPPoESession&>)>;

  PPPoEDiscoveryProtocol(Internal in, EthernetProtocol& ethernet);
  ~PPPoEDiscoveryProtocol() override;

  Protocol& getLLP() override;
  const Protocol& getLLP() const override;

  // The callback gets the session, DiscoveryTimeout, or at once AlreadyStarted; it is called
  // once per call.
  void openSession(Internal in, const std::string& serviceName, SessionCallback callback);
  // Closes the session (the sessions above it first), then sends PADT.
  void terminateSession(Internal in);

  // Any thread.
  State getState() const { return mState.load(); }
  PPPoESessionProtocol& getSessionProtocol() const { return *mSessionProtocol; }
  PPPLink& getPPPProtocol() const { return *mPPPProtocol; }
  const std::vector<std::uint8_t>& getACCookie() const { return mACCookie; }

  // "Initial" ..., else "State(<n>)".
  static std::string to_string(State state);
  static LogLimiter& GetDiscardLog();

  std::chrono::milliseconds mTimeout{3000};
  int mMaxTries = 10;

 private:
  void do_pop(Internal in, Session& session, const ReceivedData& received);
  void handlePADO(Internal in, Session& session, const PPPoEDiscoveryDecoder& frame);
  void handlePADS(Internal in, Session& session, const PPPoEDiscoveryDecoder& frame);
  void handlePADT(Internal in, Session& session, const PPPoEDiscoveryDecoder& frame);
  void sendDiscoveryInitiation(Internal in, int attempt);
  void sendDiscoveryRequest(Internal in, Session& session, int attempt);
  void sendBroadcast(Internal in, Packet& packet);
  void sendTerminate(Internal in, Function<void(Internal)> done);
  void complete(Internal in, std::future<PPPoESession&> outcome);

  EthernetProtocol& mLLP;
  PPPoESessionProtocol* mSessionProtocol = nullptr;
  PPPLink* mPPPProtocol = nullptr;
  std::string mServiceName;
  std::vector<std::uint8_t> mACCookie;
  std::atomic<State> mState{State::Initial};
  SessionCallback mCallback;
  // The Ethernet session (0x8863) of the access concentrator whose PADO was taken: PADS and
  // PADT count only from it, and PADT goes out on it.
  std::weak_ptr<Session> mDiscoverySession;
  std::weak_ptr<PPPoESession> mSession;
  // Set once the outcome is reported: a late PADO or PADS must not complete it again.
  bool mReported = false;
  std::shared_ptr<char> mAlive = std::make_shared<char>();
};

}  // namespace Stack
}  // namespace Calverin
