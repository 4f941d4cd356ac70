/*
 * Lets code outside the stack reach ARP. Each call is handed to the stack's scheduler, and the
 * call then runs there with an Internal token. The constructor locates the ARP protocol through a
 * blocking dispatch, and the resulting reference serves every later call. resolve returns at once
 * and reports through its callback, while the gratuitous ARP calls wait until the stack has sent.
 */
#include <Calverin/Stack/IPv4Resolutor.h>

#include <Calverin/Stack/ARPProtocol.h>
#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/ProtocolStack.h>

namespace Calverin {

using Stack::ARPProtocol;
using Stack::External;
using Stack::Internal;
using Stack::Scheduler;

class IPv4Resolutor::Impl {
 public:
  // Construction blocks until the stack returns its ARP protocol, and throws Scheduler::Stopped if
  // the scheduler is stopped.
  explicit Impl(Stack::ProtocolStack& stack) : mStack(stack), mARP(FindARP(stack)) {}

  void resolve(External, const IPv4Address& address, bool useCache, Callback callback) {
    ARPProtocol* arp = &mARP;
    // A pointer and copies are captured, so the queued lambda never refers to this Impl.
    mStack.getScheduler().dispatchImpl([arp, address, useCache, callback](Internal in) {
      resolve(in, *arp, address, useCache, callback);
    });
  }

  static void resolve(Internal in, ARPProtocol& arp, const IPv4Address& address, bool useCache,
                      const Callback& callback) {
    arp.resolve(in, address, useCache ? Stack::UseARPCache::Yes : Stack::UseARPCache::No,
                [callback](Internal, std::future<MACAddress> result) {
                  std::future<MACAddress> forwarded;
                  try {
                    // get() rethrows an ARP failure, which then reaches the callback as an
                    // exceptional future.
                    forwarded = Stack::MakeReadyFuture(result.get());
                  } catch (...) {
                    return callback(Stack::MakeExceptionalFuture<MACAddress>(std::current_exception()));
                  }
                  try {
                    callback(std::move(forwarded));
                  } catch (...) {
                    // If the callback itself throws, it is called a second time with that
                    // exception.
                    callback(Stack::MakeExceptionalFuture<MACAddress>(std::current_exception()));
                  }
                });
  }

  void sendGratuitousARPRequest(External) {
    run([](Internal in, ARPProtocol& arp) { arp.sendGratuitousARPRequest(in); });
  }
  void sendGratuitousARPReply(External) {
    run([](Internal in, ARPProtocol& arp) { arp.sendGratuitousARPReply(in); });
  }

 private:
  static ARPProtocol& FindARP(Stack::ProtocolStack& stack) {
    const Scheduler& scheduler = stack.getScheduler();
    if (scheduler.stopped()) throw Scheduler::Stopped();
    return *scheduler
                .do_dispatch([&stack](Internal in) {
                  // getProtocol yields a const reference, so the constness is cast away for the
                  // mutable reference stored in mARP.
                  return const_cast<ARPProtocol*>(&stack.getProtocol<ARPProtocol>(in));
                })
                .get();
  }

  template <typename F>
  void run(F f) {
    const Scheduler& scheduler = mStack.getScheduler();
    if (scheduler.stopped()) throw Scheduler::Stopped();
    ARPProtocol* arp = &mARP;
    // get() waits for f to finish on the stack and rethrows whatever f threw.
    scheduler.do_dispatch([arp, f](Internal in) { f(in, *arp); }).get();
  }

  Stack::ProtocolStack& mStack;
  ARPProtocol& mARP;
};

IPv4Resolutor::IPv4Resolutor(Stack::ProtocolStack& stack) : mImpl(std::make_unique<Impl>(stack)) {}
IPv4Resolutor::~IPv4Resolutor() = default;

void IPv4Resolutor::resolve(const IPv4Address& address, bool useCache, Callback callback) {
  mImpl->resolve(External(), address, useCache, std::move(callback));
}

void IPv4Resolutor::sendGratuitousARPRequest() { mImpl->sendGratuitousARPRequest(External()); }
void IPv4Resolutor::sendGratuitousARPReply() { mImpl->sendGratuitousARPReply(External()); }

}  // namespace Calverin
