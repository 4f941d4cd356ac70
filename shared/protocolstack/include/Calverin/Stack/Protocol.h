#pragma once

#include <Calverin/Stack/Internal.h>

#include <boost/function.hpp>

namespace Calverin {
namespace Stack {

class ProtocolStack;
class Session;
struct ReceivedData;

// Base of every protocol layer: ties the layer to its stack and holds the
// receive function through which the layer below hands it received frames.
class Protocol {
 public:
  using PopFunction = boost::function<void(Internal, Session&, ReceivedData const&)>;
  using ScreenFunction = boost::function<bool(Internal, ReceivedData const&)>;

  Protocol(ProtocolStack& stack, PopFunction pop);
  virtual ~Protocol();
  Protocol(const Protocol&) = delete;
  Protocol& operator=(const Protocol&) = delete;

  // The protocol this layer is attached to; the bottom layer returns itself.
  virtual Protocol& getLLP() = 0;
  virtual const Protocol& getLLP() const = 0;
  virtual void do_finalize(Internal);

  // Stack thread only.
  void setPopFunction(PopFunction pop);
  void finalize(Internal internal) { do_finalize(internal); }

  ProtocolStack& mStack;
  // Called by the layer below for every frame it hands up.
  PopFunction mPopFunction;
  // Asked by the layer below before it makes a session for a frame from a new peer: false
  // when this layer has refused the payload and needs no session for it. Empty: always make one.
  ScreenFunction mScreenFunction;
};

}  // namespace Stack
}  // namespace Calverin
