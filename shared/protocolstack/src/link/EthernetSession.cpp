/*
 * Sends packets for one Ethernet session. The VLAN tag count set on the protocol layer picks a
 * template instantiation, which builds a fixed-length header from the layer's template, the
 * session's MAC addresses and its EtherType. That instantiation also installs a push function that
 * prepends the header and hands the packet to the lower session. Closing removes the layer's entry
 * for this session's key only while that entry still points at this session.
 */
#include <Calverin/Stack/EthernetSession.h>

#include <Calverin/Stack/Packet.h>

#include <cstring>
#include <stdexcept>
#include <typeinfo>

namespace Calverin {
namespace Stack {

// The header length given to the base is 14 bytes plus 4 per VLAN tag, so two tags give 22.
EthernetSession::EthernetSession(Internal internal, EthernetProtocol& layer, Protocol& upper, Session& lower,
                                 const EthernetSessionConfig& config)
    : Session(internal, layer.mStack, lower, &typeid(EthernetSession), PushFunction(),
              CloseFunction([this](Internal in, Function<void(Internal)> done) { do_close(in, done); }),
              static_cast<std::uint16_t>(14 + 4 * layer.getVLANCount())),
      mConfig(config),
      mLayer(layer),
      mUpper(upper) {
  // Runs after mConfig is set, because the header is built from it, and supplies the push function
  // the base was given empty.
  updateVLANConfig(internal, layer);
}

void EthernetSession::updateVLANConfig(Internal internal, EthernetProtocol& layer) {
  switch (layer.getVLANCount()) {
    case 0: return updateVLANConfigImpl<0>(internal, layer);
    case 1: return updateVLANConfigImpl<1>(internal, layer);
    case 2: return updateVLANConfigImpl<2>(internal, layer);
    case 3: return updateVLANConfigImpl<3>(internal, layer);
    case 4: return updateVLANConfigImpl<4>(internal, layer);
    default: throw std::runtime_error("Invalid vlan count");
  }
}

template <unsigned N>
void EthernetSession::updateVLANConfigImpl(Internal, EthernetProtocol& layer) {
  constexpr std::size_t H = 14 + 4 * N;
  mHeader = layer.getHeaderTemplate();
  std::memcpy(mHeader.data(), mConfig.remoteMAC.data(), 6);
  std::memcpy(mHeader.data() + 6, mConfig.localMAC.data(), 6);
  const std::uint16_t type = mConfig.etherType.getValue();
  // The EtherType fills the header's last two bytes, after any tags: with one tag H is 18, so
  // bytes 16 and 17. The value's in-memory bytes are copied unswapped.
  std::memcpy(mHeader.data() + H - 2, &type, 2);
  mEthernetHeaderLength = H;
  mPushFunction = [this](Internal in, Packet& packet) { pushImpl<N>(in, packet); };
}

template <unsigned N>
void EthernetSession::pushImpl(Internal internal, Packet& packet) {
  constexpr std::size_t H = 14 + 4 * N;
  std::memcpy(packet.prepend(H), mHeader.data(), H);
  mLowerLayerSession->push(internal, packet);
}

void EthernetSession::do_close(Internal internal, Function<void(Internal)> done) {
  // Only this session's own entry: a newer session may hold the key by now.
  if (mLayer.findSession(internal, getKey()) == this) mLayer.removeSession(internal, getKey());
  done(internal);
}

}  // namespace Stack
}  // namespace Calverin
