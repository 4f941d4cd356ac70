#pragma once

#include <Calverin/RPC/RemoteId.h>

#include <string>
#include <vector>

namespace Calverin {
namespace Communication {
namespace Server {

// One physical interface (NIC port) as "Server.GetInterfaces" reports it.
class PhysicalInterfaceDescriptor {
 public:
  const RPC::RemoteId& getServerId() const { return mServerId; }
  void setServerId(const RPC::RemoteId& id) { mServerId = id; }
  const RPC::RemoteId& getPhysicalInterfaceId() const { return mPhysicalInterfaceId; }
  void setPhysicalInterfaceId(const RPC::RemoteId& id) { mPhysicalInterfaceId = id; }
  const std::vector<RPC::RemoteId>& getInterfaceIds() const { return mInterfaceIds; }
  void setInterfaceIds(const std::vector<RPC::RemoteId>& ids) { mInterfaceIds = ids; }
  const std::string& getInterfaceType() const { return mInterfaceType; }
  void setInterfaceType(const std::string& type) { mInterfaceType = type; }
  const std::string& getLinkStatus() const { return mLinkStatus; }
  void setLinkStatus(const std::string& status) { mLinkStatus = status; }
  const std::string& getMACAddress() const { return mMACAddress; }
  void setMACAddress(const std::string& mac) { mMACAddress = mac; }
  const std::string& getVendorName() const { return mVendorName; }
  void setVendorName(const std::string& name) { mVendorName = name; }
  const std::string& getProductName() const { return mProductName; }
  void setProductName(const std::string& name) { mProductName = name; }

 private:
  friend void Unpack(const RPC::RecursiveAttribute& node, PhysicalInterfaceDescriptor& out);

  RPC::RemoteId mServerId;
  RPC::RemoteId mPhysicalInterfaceId;
  std::vector<RPC::RemoteId> mInterfaceIds;
  std::string mInterfaceType;
  std::string mLinkStatus;
  std::string mMACAddress;
  std::string mVendorName;
  std::string mProductName;
};

// LIST[server id, physical interface id, interface ids, STRING type, STRING link status,
// STRING MAC address, STRING vendor name, STRING product name].
RPC::RecursiveAttribute Pack(const PhysicalInterfaceDescriptor& descriptor);
// Reads the same shape; the descriptor's interface-id list must be empty.
void Unpack(const RPC::RecursiveAttribute& node, PhysicalInterfaceDescriptor& out);

}  // namespace Server
}  // namespace Communication
}  // namespace Calverin
