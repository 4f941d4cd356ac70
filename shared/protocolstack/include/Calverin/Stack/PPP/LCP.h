#pragma once

#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/PPP/PPPControlPacket.h>
#include <Calverin/Stack/PPP/PPPProtocolId.h>

#include <cstdint>
#include <memory>

namespace Calverin {
class LogLimiter;

namespace Stack {

class PPPLink;
class Session;

// The Link Control Protocol of a port's PPP link: a reduced automaton that starts up and
// opened, insists on its own MRU, acknowledges every other peer option, learns which
// authentication the peer wants, answers Echo-Requests in any state and retransmits its
// Configure-Request on a free-running one-second tick. It never sends a Configure-Reject.
class LCP {
 public:
  enum class State : std::int32_t { Stopping = 0, RequestSent = 1, AckReceived = 2, AckSent = 3, Opened = 4 };

  // Sends the first Configure-Request and starts the tick on the session.
  LCP(Internal in, PPPLink& link, Session& session, std::uint16_t mru);
  ~LCP();
  LCP(const LCP&) = delete;
  LCP& operator=(const LCP&) = delete;

  void handle(Internal in, const LCPDecoder& packet);
  // The restart time-out, once a second.
  void handle_tick(Internal in);
  void sendTerminateRequest(Internal in);
  void sendEchoRequest(Internal in);

  State getState() const { return mState; }
  std::uint32_t getMagicNumber() const { return mMagicNumber; }
  std::uint16_t getMRU() const { return mMRU; }
  bool getAuthenticate() const { return mAuthenticate; }
  PPPProtocolId getAuthProtocol() const { return mAuthProtocol; }
  std::uint8_t getIdentifier() const { return mIdentifier; }

  static LogLimiter& GetDecoderLog();

 private:
  void tick(Internal in);
  void sendConfigureRequest(Internal in);
  bool handleConfigureRequest(Internal in, const LCPDecoder& packet);
  void handleConfigureNak(Internal in, const LCPDecoder& packet);
  void sendTerminateAck(Internal in, const LCPDecoder& packet);
  void send(Internal in, Packet& packet);
  void thisLayerUp(Internal in);
  void handleTerminateRequest(Internal in, const LCPDecoder& request);
  void handle_RequestSent(Internal in, const LCPDecoder& packet);
  void handle_AckReceived(Internal in, const LCPDecoder& packet);
  void handle_AckSent(Internal in, const LCPDecoder& packet);
  void handle_Opened(Internal in, const LCPDecoder& packet);

  PPPLink& mLink;
  Session& mSession;
  State mState = State::RequestSent;
  std::uint8_t mIdentifier = 0;
  std::uint32_t mMagicNumber;
  std::uint16_t mMRU;
  bool mAuthenticate = false;
  PPPProtocolId mAuthProtocol = PPPProtocolId::PAP;
  std::int64_t mRestartCounter = 10;
  const std::int64_t mMaxConfigure = 10;
  // Ticks pending on the session hold only this: a replaced or destroyed LCP ends them.
  std::shared_ptr<char> mAlive = std::make_shared<char>();
};

}  // namespace Stack
}  // namespace Calverin
