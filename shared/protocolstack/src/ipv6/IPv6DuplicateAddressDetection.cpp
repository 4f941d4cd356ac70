// Duplicate-address detection of manual and DHCP-assigned addresses (RFC 4862 section 5.4):
// one solicitation from the unspecified address, then RetransTime for another host to object.
#include <Calverin/Stack/IPv6Protocol.h>

#include "ipv6/IPv6Log.h"

#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/NeighborDiscoveryMessages.h>
#include <Calverin/Stack/Packet.h>

namespace Calverin {
namespace Stack {

std::future<void> IPv6Protocol::performDAD(Internal in, const IPv6Address& source, const IPv6Address& target) {
  if (!mDuplicateAddressDetectionEnabled) return MakeReadyFuture();
  IPV6_LOG(INFO) << "performDAD for " << target;
  if (mRunningDetections.count(target)) IPV6_THROW(AlreadyPerformingDuplicateAddressDetection, target);
  if (!hasAddress(in, target)) {
    IPV6_LOG(ERROR) << "Attempted DAD on a non-assigned address: " << target;
    return MakeReadyFuture();
  }
  const auto promise = std::make_shared<std::promise<void>>();
  mRunningDetections.emplace(target, promise);
  try {
    scheduleAt(in, std::chrono::steady_clock::now() + getRetransTime(in), [this, target, promise](Internal i) {
      complete_duplicate_address_detection(i, target, promise);
    });
    // RFC 4862 §5.4.2 joins the solicited-node group before probing and delays the first probe at
    // random; here the group is joined once the address proved unique, and the probe goes at once.
    const IPv6Address group = target.getSolicitedNodeMulticast();
    Packet packet;
    if (source == IPv6Address()) MakeNeighborSolicitation(packet, source, group, target);
    else MakeNeighborSolicitation(packet, source, group, target, getLocalMAC(in));
    sendICMPMulticast(in, packet, source, group);
  } catch (...) {
    // No completion step will come: the address may be tested again.
    mRunningDetections.erase(target);
    throw;
  }
  return promise->get_future();
}

bool IPv6Protocol::isPerformingDAD(Internal, const IPv6Address& address) const {
  return mRunningDetections.count(address) != 0;
}

void IPv6Protocol::complete_duplicate_address_detection(Internal in, const IPv6Address& target,
                                                        const std::shared_ptr<std::promise<void>>& promise) {
  // A later test of the same address, after a duplicate ended this one, is not ours to end.
  const auto running = mRunningDetections.find(target);
  if (running == mRunningDetections.end() || running->second != promise) {
    IPV6_LOG(WARNING) << "Duplicate Address Detection for " << target
                      << " complete. Address was (earlier) detected as a duplicate.";
    return;
  }
  IPV6_LOG(INFO) << "Duplicate Address Detection for " << target << " succeeded. Address is considered to be unique.";
  mRunningDetections.erase(running);
  duplicateAddressDetectionComplete(in, target);
  promise->set_value();
}

void IPv6Protocol::duplicateAddressDetectionComplete(Internal in, const IPv6Address& address) {
  const IPv6InterfaceAddress* record = mAddresses.find(address, std::chrono::steady_clock::now());
  // An address removed during its test has no group to listen to.
  if (!record) return;
  record->mState = IPv6AddressState::Preferred;
  try {
    joinSolicitedNodeGroup(in, address);
  } catch (const std::exception& e) {
    IPV6_LOG(ERROR) << "Failed to start multicast listener session for " << address << ". Reason: " << e.what();
  }
}

void IPv6Protocol::notifyDuplicateAddressDetected(Internal, const IPv6InterfaceAddress& address) {
  const auto running = mRunningDetections.find(address.mAddress);
  if (running == mRunningDetections.end()) {
    IPV6_LOG(ERROR) << "IPv6Protocol::notifyDuplicateAddressDetected: not found: " << address.mAddress;
    return;
  }
  const std::shared_ptr<std::promise<void>> promise = running->second;
  mRunningDetections.erase(running);
  promise->set_exception(std::make_exception_ptr(DuplicateAddressDetected(address.mAddress)));
}

void IPv6Protocol::mark_duplicate(Internal in, const IPv6Address& address) {
  const auto markInvalid = [&address](const IPv6InterfaceAddress& record) {
    if (record.mAddress == address) record.mState = IPv6AddressState::Invalid;
  };
  markInvalid(mAddresses.getLinkLocal());
  for (const IPv6AddressGroup* group : {&mAddresses.getManual(), &mAddresses.getDHCP(), &mAddresses.getStateless()})
    for (const IPv6InterfaceAddress& record : group->getRecords()) markInvalid(record);
  notifyDuplicateAddressDetected(in, IPv6InterfaceAddress(address, IPv6AddressState::Invalid));
}

}  // namespace Stack
}  // namespace Calverin
