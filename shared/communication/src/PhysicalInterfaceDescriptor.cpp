/*
 * Converts a server's physical interface descriptor to and from an RPC attribute tree as an
 * eight-element list. Pack and Unpack must keep the same field order, because elements are matched
 * by index.
 */
#include <Calverin/Communication/PhysicalInterfaceDescriptor.h>

namespace Calverin {
namespace Communication {
namespace Server {

// Fields in order: server id, physical interface id, interface ids, type, link status, MAC
// address, vendor and product names.
RPC::RecursiveAttribute Pack(const PhysicalInterfaceDescriptor& d) {
  return RPC::Detail::PackStruct(d.getServerId(), d.getPhysicalInterfaceId(), d.getInterfaceIds(),
                                 d.getInterfaceType(), d.getLinkStatus(), d.getMACAddress(), d.getVendorName(),
                                 d.getProductName());
}

void Unpack(const RPC::RecursiveAttribute& node, PhysicalInterfaceDescriptor& out) {
  std::vector<RPC::RecursiveAttribute> children;
  children.reserve(8);
  // Splits the node into its list elements; a list of fewer than eight makes the at() calls below
  // throw std::out_of_range.
  RPC::Unpack(node, children);
  // In field order; fields read before a failure keep their new values.
  RPC::Unpack(children.at(0), out.mServerId);
  RPC::Unpack(children.at(1), out.mPhysicalInterfaceId);
  RPC::Unpack(children.at(2), out.mInterfaceIds);
  RPC::Unpack(children.at(3), out.mInterfaceType);
  RPC::Unpack(children.at(4), out.mLinkStatus);
  RPC::Unpack(children.at(5), out.mMACAddress);
  RPC::Unpack(children.at(6), out.mVendorName);
  RPC::Unpack(children.at(7), out.mProductName);
}

}  // namespace Server
}  // namespace Communication
}  // namespace Calverin
