#pragma once

#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/EthernetSessionConfig.h>
#include <Calverin/Stack/EthernetSessionKey.h>
#include <Calverin/Stack/Function.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/Session.h>

namespace Calverin {
namespace Stack {

// One upper layer's Ethernet session towards one peer: it sends with a header prepared
// when it was made (peer, local MAC and tags of that moment), and it is the lower session
// of the upper layer's own sessions.
class EthernetSession : public Session {
 public:
  EthernetSession(Internal, EthernetProtocol& layer, Protocol& upper, Session& lower,
                  const EthernetSessionConfig& config);

  // Prepares the header and push function for the layer's current tag count.
  void updateVLANConfig(Internal, EthernetProtocol& layer);

  const EthernetSessionConfig& getConfig() const { return mConfig; }
  EthernetSessionKey getKey() const { return EthernetSessionKey(mConfig.remoteMAC, mConfig.etherType); }
  Protocol& getUpperProtocol() const { return mUpper; }
  std::size_t getEthernetHeaderLength() const { return mEthernetHeaderLength; }
  const EthernetProtocol::HeaderTemplate& getHeaderTemplate() const { return mHeader; }

  // Receive order of the latest frame, for evicting the longest idle session.
  std::uint64_t mLastActivity = 0;

 private:
  template <unsigned N>
  void updateVLANConfigImpl(Internal, EthernetProtocol& layer);
  template <unsigned N>
  void pushImpl(Internal, Packet& packet);
  void do_close(Internal, Function<void(Internal)> done);

  EthernetSessionConfig mConfig;
  EthernetProtocol& mLayer;
  Protocol& mUpper;
  EthernetProtocol::HeaderTemplate mHeader{};
  std::size_t mEthernetHeaderLength = 14;
};

}  // namespace Stack
}  // namespace Calverin
