/*
 * Builds a lease from a decoded server reply, copying the header addresses and option values and
 * sharing the decoder's options table.
 */
#include <Calverin/Stack/DHCPLease.h>

#include <Calverin/Stack/DHCPDecoder.h>

namespace Calverin {
namespace Stack {

std::shared_ptr<DHCPLease> DHCPLease::FromMessage(const DHCPDecoder& message, bool offer) {
  auto lease = std::make_shared<DHCPLease>();
  lease->mServerAddress = message.getDHCPServer();
  // Only an offer fills mServerIdentifier; a lease made from an ACK leaves it at its default.
  if (offer) lease->mServerIdentifier = lease->mServerAddress;
  lease->mYourAddress = message.getYiAddr();
  lease->mNextServerAddress = message.getSiAddr();
  lease->mRelayAgentAddress = message.getGiAddr();
  lease->mRouter = message.getRouter();
  lease->mSubnetMask = message.getSubnetMask();
  lease->mLeaseTime = message.getLeaseTime();
  lease->mTransactionId = message.getXid();
  lease->mOptions = message.getOptions();
  return lease;
}

}  // namespace Stack
}  // namespace Calverin
