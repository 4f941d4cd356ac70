#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/Stack/Exception.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/MLDMulticastListenerSession.h>
#include <Calverin/Stack/MLDVersion.h>

#include <map>
#include <memory>

namespace Calverin {
namespace Stack {

class IPv6Decoder;
class IPv6Protocol;
class Session;

// An operation that the session's version does not allow, or an existing session of another
// version; the argument is the version asked for.
CALVERIN_STACK_EXCEPTION_WITH_VALUE(MLDIncompatibleVersion, MLDVersion);
// A group that no listener session can be opened for.
CALVERIN_STACK_EXCEPTION_WITH_VALUE(MLDv2InvalidMulticastAddress, IPv6Address);

// The multicast-listener layer of one IPv6 layer, a member of it: the listener sessions by
// group. It keeps their state and sends no reports; received queries and reports are dropped.
// Stack thread only.
class MLDProtocol {
 public:
  MLDProtocol(Internal, IPv6Protocol& ipv6);
  MLDProtocol(const MLDProtocol&) = delete;
  MLDProtocol& operator=(const MLDProtocol&) = delete;

  IPv6Protocol& getIPv6() const { return mIPv6; }

  // The handlers of received ICMPv6 types 130, 131, 132 and 143.
  void receiveMulticastListenerQuery(Internal, Session&, const IPv6Decoder&) {}
  void receiveMulticastListenerReport(Internal, Session&, const IPv6Decoder&) {}
  void receiveMulticastListenerDone(Internal, Session&, const IPv6Decoder&) {}
  void receiveVersion2MulticastListenerReport(Internal, Session&, const IPv6Decoder&) {}

  MLDMulticastListenerSession* findSession(Internal, const IPv6Address& group) const;
  // Whether a session of the group is listening (to any source).
  bool isListeningTo(Internal, const IPv6Address& group) const;
  std::size_t getSessionCount(Internal) const { return mSessions.size(); }

  std::map<IPv6Address, std::shared_ptr<MLDMulticastListenerSession>> mSessions;

 private:
  IPv6Protocol& mIPv6;
};

// The listener session of the group, made (not listening) when there is none. An existing one
// is returned when `acceptExisting` is set and its version is the one asked for; otherwise it
// throws SessionAlreadyExists, or MLDIncompatibleVersion for another version. A group that is
// not multicast, or is ff02::1, ff02::2 or ff02::16, throws MLDv2InvalidMulticastAddress.
MLDMulticastListenerSession& OpenMLDMulticastListenerSession(Internal, MLDProtocol& mld, MLDVersion version,
                                                             const IPv6Address& group, bool acceptExisting);

}  // namespace Stack
}  // namespace Calverin
