#pragma once

#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/Session.h>

#include <cstdint>
#include <typeinfo>

namespace Calverin {
namespace Stack {

// The base of a session S of layer P: its configuration and counters, and a push function
// that calls S::do_push. The close function is installed by the session table that holds it.
template <typename P, typename S, typename Config, typename Stats>
class BasicSession : public Session, public Config, public Stats {
 public:
  BasicSession(Internal in, P& protocol, Session& lower, const Config& config, std::uint16_t headerLength)
      : Session(in, protocol.mStack, lower, &typeid(S),
                PushFunction([this](Internal i, Packet& packet) { static_cast<S&>(*this).do_push(i, packet); }),
                CloseFunction(), headerLength),
        Config(config),
        mProtocol(protocol) {}

  P& getProtocol() const { return mProtocol; }
  const Config& config() const { return *this; }

  // Receive order of the session's latest datagram; the table evicts the longest idle first.
  std::uint64_t mLastActivity = 0;
  // Made for received traffic rather than opened by a local user (who holds a reference).
  bool mPassive = false;

 private:
  P& mProtocol;
};

}  // namespace Stack
}  // namespace Calverin
