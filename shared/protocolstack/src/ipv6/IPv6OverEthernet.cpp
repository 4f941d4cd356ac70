/*
 * Binds the IPv6 layer to an Ethernet layer below it. Opening a session depends on the
 * destination. A multicast destination maps straight to its group MAC and gets its session at
 * once. A unicast destination is first resolved by neighbour discovery, then opened in
 * openSessionImpl over an Ethernet session to the resolved MAC. Every outcome, success or failure,
 * reaches the caller only through the OpenCallback, as a future.
 */
#include <Calverin/Stack/IPv6OverEthernet.h>

#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/Future.h>

#include <functional>
#include <memory>

namespace Calverin {
namespace Stack {

std::shared_ptr<IPv6Protocol> IPv6Protocol::CreateOverEthernet(Internal in, EthernetProtocol& lower) {
  return std::make_shared<IPv6OverEthernet>(in, lower);
}

IPv6OverEthernet::IPv6OverEthernet(Internal in, EthernetProtocol& ethernet)
    : IPv6Protocol(in, ethernet), mEthernet(ethernet) {}

IPv6OverEthernet::~IPv6OverEthernet() = default;

Protocol& IPv6OverEthernet::getLLP() { return mEthernet; }
const Protocol& IPv6OverEthernet::getLLP() const { return mEthernet; }

void IPv6OverEthernet::resolve(Internal in, IPv6Address address, const ResolveCallback& callback) {
  resolve_ndp(in, address, callback);
}

void IPv6OverEthernet::openSession(Internal in, IPv6NextHeader nextHeader, IPv6Address source,
                                   IPv6Address destination, unsigned char trafficClass,
                                   const OpenCallback& callback) {
  // Checked first because every path below calls the callback, and an empty one would fail only
  // after work was done.
  if (!callback) throw std::bad_function_call();
  if (IsMulticast(destination)) {
    IPv6Session* session = nullptr;
    try {
      session = &openMulticastSession(in, nextHeader, source, destination, trafficClass);
    } catch (...) {
      return callback(in, MakeExceptionalFuture<IPv6Session&>(std::current_exception()));
    }
    return callback(in, MakeReadyReferenceFuture(*session));
  }
  // What the callback itself throws goes to the caller, never back into the callback.
  auto called = std::make_shared<bool>(false);
  // The flag is shared between the wrapper and the catch below. It records whether the callback
  // has already run, so one callback never gets two results.
  const OpenCallback once = [callback, called](Internal i, std::future<IPv6Session&> result) {
    *called = true;
    callback(i, std::move(result));
  };
  try {
    resolve(in, destination,
            [this, nextHeader, source, destination, trafficClass, once](Internal i, std::future<MACAddress> next) {
              MACAddress mac;
              try {
                mac = next.get();
              } catch (...) {
                // A failed resolution ends here, before any Ethernet session is opened.
                return once(i, MakeExceptionalFuture<IPv6Session&>(std::current_exception()));
              }
              openSessionImpl(i, nextHeader, source, destination, trafficClass, mac, once);
            });
  } catch (...) {
    // If the callback already ran, the exception came from it or after it and goes to the caller.
    // Otherwise resolve failed before giving a result, and the callback receives the failure.
    if (*called) throw;
    once(in, MakeExceptionalFuture<IPv6Session&>(std::current_exception()));
  }
}

void IPv6OverEthernet::openSessionImpl(Internal in, IPv6NextHeader nextHeader, IPv6Address source,
                                       IPv6Address destination, std::uint8_t trafficClass, MACAddress mac,
                                       const OpenCallback& callback) {
  IPv6Session* session = nullptr;
  try {
    // Either open may throw, and either failure becomes the callback's exceptional future. The
    // success call sits outside the try, so the callback's own exceptions propagate to the caller.
    Session& lower = mEthernet.openSession(in, *this, mac);
    session = &openSessionUsingLLS(in, lower, nextHeader, source, destination, trafficClass);
  } catch (...) {
    return callback(in, MakeExceptionalFuture<IPv6Session&>(std::current_exception()));
  }
  callback(in, MakeReadyReferenceFuture(*session));
}

IPv6Session& IPv6OverEthernet::openMulticastSession(Internal in, IPv6NextHeader nextHeader, IPv6Address source,
                                                    IPv6Address group, unsigned char trafficClass) {
  // Multicast needs no resolution: the Ethernet session goes directly to the group's 33-33 MAC.
  Session& lower = mEthernet.openSession(in, *this, MulticastMAC(group));
  return openSessionUsingLLS(in, lower, nextHeader, source, group, trafficClass);
}

}  // namespace Stack
}  // namespace Calverin
