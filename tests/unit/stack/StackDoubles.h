#pragma once

#include <Calverin/Stack/L1Protocol.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/Protocol.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/Session.h>

#include <memory>
#include <string>
#include <vector>

// Minimal layers and sessions for exercising the stack core: each records what
// happens to it in a shared journal. They are file-local: UDPProtocol, IPv4Protocol and
// the session names are also the library's own classes, whose out-of-line members would
// otherwise stand in for the doubles' wherever the library's object is linked.
namespace Calverin {
namespace Stack {
namespace {

using Journal = std::vector<std::string>;

class LayerDouble : public Protocol {
 public:
  LayerDouble(ProtocolStack& stack, Protocol& lower, std::string name, Journal* journal)
      : Protocol(stack, PopFunction()), mLower(lower), mName(std::move(name)), mJournal(journal) {}
  ~LayerDouble() override {
    if (mJournal) mJournal->push_back("destroy " + mName);
  }
  Protocol& getLLP() override { return mLower; }
  const Protocol& getLLP() const override { return mLower; }

  Protocol& mLower;
  std::string mName;
  Journal* mJournal;
};

// A layer with its own finalisation hook.
class UDPProtocol : public LayerDouble {
 public:
  using LayerDouble::LayerDouble;
  void do_finalize(Internal) override { mJournal->push_back("finalize " + mName); }
};

class IPv4Protocol : public LayerDouble {
 public:
  using LayerDouble::LayerDouble;
};

// A session whose close work completes at once, or later when `deferred` is set
// (the completion is then kept in `pending` for the test to call).
template <typename Tag>
class SessionDouble : public Session {
 public:
  SessionDouble(Internal in, ProtocolStack& stack, Session& lower, std::uint16_t header, std::string name,
                Journal& journal)
      : Session(in, stack, *this, lower, header), mName(std::move(name)), mJournal(journal) {}

  static std::shared_ptr<SessionDouble> Make(Internal in, ProtocolStack& stack, Session& lower,
                                             std::uint16_t header, const std::string& name, Journal& journal) {
    return std::make_shared<SessionDouble>(in, stack, lower, header, name, journal);
  }

  void do_push(Internal in, Packet& packet) {
    mJournal.push_back("push " + mName);
    packet.prepend(mHeaderBytes);
    mLowerLayerSession->push(in, packet);
  }
  void do_close(Internal, Function<void(Internal)> done) {
    mJournal.push_back("close " + mName);
    ++mCloseCalls;
    if (mDeferred) {
      mPending = done;
    } else {
      done(Internal());
    }
  }

  std::string mName;
  Journal& mJournal;
  bool mDeferred = false;
  Function<void(Internal)> mPending;
  int mCloseCalls = 0;
  std::size_t mHeaderBytes = 4;
};

struct EthernetTag {};
struct IPv4Tag {};
struct UDPTag {};
using EthernetSession = SessionDouble<EthernetTag>;
using IPv4Session = SessionDouble<IPv4Tag>;
using UDPSession = SessionDouble<UDPTag>;

}  // namespace
}  // namespace Stack
}  // namespace Calverin
