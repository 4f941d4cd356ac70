#pragma once

#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/PPP/PPPControlPacket.h>
#include <Calverin/Stack/PPP/PPPProtocolId.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace Calverin {
class LogLimiter;

namespace Stack {

class PPPLink;
class Protocol;
class Session;

// The RFC 1661 option-negotiation automaton that IPCP and IPv6CP share: ten states, a restart
// timer whose interval doubles, Configure, Terminate and Code-Reject packets. It negotiates
// one option of its own; the subclass says which and what opening does. It never sends a
// Configure-Nak: every peer value of the option is taken.
class NetworkControlProtocol {
 public:
  enum class State : std::int32_t {
    Initial = 0,
    Starting = 1,
    Closed = 2,
    Stopped = 3,
    Closing = 4,
    Stopping = 5,
    RequestSent = 6,
    AckReceived = 7,
    AckSent = 8,
    Opened = 9,
  };

  virtual ~NetworkControlProtocol();
  NetworkControlProtocol(const NetworkControlProtocol&) = delete;
  NetworkControlProtocol& operator=(const NetworkControlProtocol&) = delete;

  // The administrative events and the link's Up (the network phase began on the session).
  void open(Internal in, PPPLink& link);
  void close(Internal in, PPPLink& link);
  void up(Internal in, PPPLink& link, Session& session);
  // One received packet of this protocol, arrived on the session.
  void handle(Internal in, PPPLink& link, Session& session, const PPPControlDecoder& packet);

  State getState() const { return mState; }
  std::uint8_t getIdentifier() const { return mIdentifier; }
  // The network layer the link hands this protocol's datagrams to; set by the link.
  Protocol* mProtocol = nullptr;

 protected:
  NetworkControlProtocol(PPPProtocolId controlProtocol, std::string name, std::uint8_t optionType,
                         std::uint8_t optionLength);

  // The option of a Configure-Request (type, length, value).
  virtual void prependOption(Packet& packet) const = 0;
  // A whole peer option of the own type: take its value as the peer's.
  virtual void takePeerValue(const std::uint8_t* option) = 0;
  // A whole own-type option of a Nak (or Ack): take its value as the own.
  virtual void adoptValue(const std::uint8_t* option) = 0;
  // Configure the network layer, open its session on the link, tell the link.
  virtual void thisLayerUp(Internal in, PPPLink& link) = 0;

  const std::string mName;

 private:
  enum class Request { Acknowledged, Rejected };

  // Sorts the peer's options and builds the Ack or Reject, which sendAnswer sends: some
  // transitions send a Configure-Request in between.
  Request handleConfigureRequest(Internal in, const PPPControlDecoder& packet);
  void sendAnswer(Internal in);
  void adopt(const PPPControlDecoder& packet);
  void initializeRestartCounter(Internal in, PPPLink& link);
  void zeroRestartCounter();
  void tick_after(Internal in, PPPLink& link, std::uint64_t chain, std::chrono::milliseconds interval);
  void handle_tick(Internal in, PPPLink& link, std::uint64_t chain, std::chrono::milliseconds interval);
  void act(Internal in, PPPLink& link, const PPPControlDecoder& packet);
  void sendConfigureRequest(Internal in);
  void sendTerminateRequest(Internal in);
  void sendTerminateAck(Internal in, std::uint8_t id);
  void sendCodeReject(Internal in);
  void send(Internal in, Packet& packet);
  void warnUnexpected(LCPCode code) const;

  const PPPProtocolId mControlProtocol;
  const std::uint8_t mOptionType;
  const std::uint8_t mOptionLength;
  State mState = State::Initial;
  std::uint8_t mIdentifier = 0;
  std::weak_ptr<Session> mSession;
  std::int32_t mRestartCounter = 10;
  std::int32_t mTerminateCounter = 2;
  // Only the newest timer chain acts: re-initialising the counters (a Nak flood does) would
  // otherwise multiply the chains and their requests.
  std::uint64_t mChain = 0;
  Packet mPendingAnswer;
};

}  // namespace Stack
}  // namespace Calverin
