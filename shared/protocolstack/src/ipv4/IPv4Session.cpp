#include <Calverin/Stack/IPv4Session.h>

#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/Protocol.h>

#include <boost/function.hpp>

#include <functional>
#include <stdexcept>

namespace Calverin {
namespace Stack {

IPv4Session::IPv4Session(Internal in, IPv4Protocol& layer, Protocol& upper, Session& lower,
                         const IPv4SessionConfig& config)
    : Session(in, layer.mStack, *this, lower, static_cast<std::uint16_t>(20 + config.mOptions.length)),
      mLayer(layer),
      mUpper(upper),
      mConfig(config),
      mMaxDataLength(static_cast<std::uint64_t>(std::max(lower.getMDL(in), 0))),
      mFactory(config.mHeader, config.mOptions) {
  // A session opened with a time to live keeps it (IGMP sends with 1); zero means the default.
  if (config.mHeader.timeToLive != 0) mFactory.setTimeToLive(config.mHeader.timeToLive);
}

IPv4SessionKey IPv4Session::getKey() const {
  IPv4SessionKey key;
  key.remote = mConfig.mHeader.getDestination();
  key.local = mConfig.mHeader.getSource();
  key.protocol = mConfig.mHeader.getProtocol();
  key.typeOfService = mConfig.mHeader.typeOfService;
  return key;
}

void IPv4Session::setTimeToLive(Internal, std::uint8_t ttl) {
  mConfig.mHeader.timeToLive = ttl;
  mFactory.setTimeToLive(ttl);
}

void IPv4Session::do_push(Internal in, Packet& packet) {
  mFactory.prepend_header(packet);
  // Datagrams longer than the link carries are fragmented at the source (RFC 1122 §3.3.3),
  // whatever their DF flag.
  if (packet.size() > mMaxDataLength) return fragment_and_push(in, packet);
  if (!mLowerLayerSession || !mLowerLayerSession->mPushFunction)
    throw boost::bad_function_call();
  mLowerLayerSession->push(in, packet);
}

void IPv4Session::fragment_and_push(Internal in, Packet& packet) {
  if (!mLowerLayerSession) throw boost::bad_function_call();
  mFragments.fragment_and_push(in, static_cast<int>(mMaxDataLength), packet, *mLowerLayerSession);
}

void IPv4Session::do_close(Internal in, Function<void(Internal)> done) {
  // Only this session's own entry: a newer session may hold the key by now.
  if (mLayer.findSession(in, getKey()) == this) mLayer.removeSession(in, getKey());
  done(in);
}

void IPv4Session::handleFragment(Internal in, const IPv4Decoder& fragment) {
  const std::size_t before = mFragments.getReassemblyTable().size();
  struct Account {
    IPv4Session& session;
    std::size_t before;
    Internal in;
    ~Account() {
      const std::size_t after = session.mFragments.getReassemblyTable().size();
      if (after != before)
        session.mLayer.onReassemblyChange(in, session, static_cast<std::ptrdiff_t>(after) -
                                                           static_cast<std::ptrdiff_t>(before));
    }
  } account{*this, before, in};
  mFragments.handleFragmentDatagram(in, fragment, [this, in](const IPv4Decoder& whole) {
    // Sockets see reassembled UDP datagrams like whole ones.
    if (whole.getProtocol() == IPProtNum::UDP && mLayer.getUDPHandler().pop(in, whole)) return;
    mUpper.mPopFunction(in, *this, GetPayload(whole));
  });
}

}  // namespace Stack
}  // namespace Calverin
