#pragma once

#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/Protocol.h>
#include <Calverin/Stack/ReceivedData.h>
#include <Calverin/Stack/Session.h>
#include <Calverin/Stack/Validator.h>

namespace Calverin {
namespace Stack {

// A layer with its own message format. Its receive function views each payload as a
// Decoder, validates it, asks P whether it concerns this host (P::checkRelevance, true by
// default) and hands it to P::do_pop(Internal, Session&, Decoder const&). A refused payload
// lets the delivering session close when nothing uses it; from a peer without a session it
// is refused before one is made (the screen function).
template <typename P, typename Decoder, typename Config, typename Stats>
class BasicProtocol : public Protocol, public Validator<Decoder>, public Config, public Stats {
 public:
  explicit BasicProtocol(Protocol& lower) : Protocol(lower.mStack, PopFunction()), mLowerLayer(lower) {
    setPopFunction([this](Internal in, Session& session, const ReceivedData& data) { receive(in, session, data); });
    mScreenFunction = [this](Internal in, const ReceivedData& data) { return screen(in, data); };
  }

  Protocol& getLLP() override { return mLowerLayer; }
  const Protocol& getLLP() const override { return mLowerLayer; }

  bool checkRelevance(Internal, const Decoder&) const { return true; }

 private:
  void receive(Internal in, Session& lower, const ReceivedData& data) {
    const Decoder decoder(data);
    P& self = static_cast<P&>(*this);
    if (!this->validate(in, decoder) || !self.checkRelevance(in, decoder)) {
      lower.close_if_unused(in);
      return;
    }
    self.do_pop(in, lower, decoder);
  }

  // A payload that receive would refuse is refused here, counted and logged alike, so that
  // no session is made for it only to be closed again.
  bool screen(Internal in, const ReceivedData& data) {
    const Decoder decoder(data);
    const P& self = static_cast<const P&>(*this);
    using Code = typename Validator<Decoder>::ErrorCode;
    if (Validate(decoder) == Code(0) && self.checkRelevance(in, decoder)) return true;
    this->validate(in, decoder);
    return false;
  }

  Protocol& mLowerLayer;
};

}  // namespace Stack
}  // namespace Calverin
