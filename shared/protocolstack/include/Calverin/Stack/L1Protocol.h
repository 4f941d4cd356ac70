#pragma once

#include <Calverin/Stack/Protocol.h>
#include <Calverin/Stack/Session.h>

#include <memory>

namespace Calverin {
namespace Stack {

class ProtocolStack;

// The bottom layer of a port's stack: both its bottom protocol (its own lower
// layer) and its bottom session (its own lower-layer session, header length 0,
// no close work, so closing it completes at once).
class L1Protocol : public Protocol, public Session {
  struct PrivateTag {
    explicit PrivateTag() = default;
  };

 public:
  // Creates the bottom layer and registers it under (type of L1Protocol, 0).
  static std::shared_ptr<L1Protocol> Create(Internal internal, ProtocolStack& stack);

  L1Protocol(Internal internal, PrivateTag, ProtocolStack& stack);

  Protocol& getLLP() override { return *this; }
  const Protocol& getLLP() const override { return *this; }
};

}  // namespace Stack
}  // namespace Calverin
