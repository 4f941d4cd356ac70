#pragma once

#include <Calverin/Stack/IPv4Decoder.h>
#include <Calverin/Stack/IPv4ReassemblyTable.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/ReceivedBytes.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace Calverin {
namespace Stack {

class Session;

// The fragmentation and reassembly work of one IPv4 session: cutting packets longer than the
// link allows, collecting received fragments until their datagram is whole, and the capped
// log lines of both (the first 10 of each kind per session).
class IPv4FragmentHandler {
 public:
  static constexpr std::uint32_t LoggedPerSession = 10;
  // Receives a reassembled datagram's payload; the bytes live for the call only.
  using Deliver = std::function<void(const ReceivedBytes& payload)>;
  // Receives a reassembled datagram whole (header included); the bytes live for the call only.
  using DeliverDatagram = std::function<void(const IPv4Decoder& datagram)>;

  // Sends a packet that starts with its IPv4 header in fragments of at most `mtu` bytes
  // through `lower`; the packet itself is not sent. Throws std::logic_error "MTU <= Header
  // Size!" for an MTU without room, and boost::bad_function_call when `lower` cannot push.
  void fragment_and_push(Internal, int mtu, Packet& packet, Session& lower);

  // Files a received fragment; true when its datagram is now complete. A fragment that
  // contradicts its datagram drops the datagram and counts as a failed reassembly.
  bool registerFragment(const IPv4Decoder& fragment);
  // Files a fragment and, once its datagram is complete and passes the receive checks,
  // hands the payload on with the receive time of the fragment that completed it.
  void handleFragment(Internal, const IPv4Decoder& fragment, const Deliver& deliver);
  // As handleFragment, handing on the whole datagram instead of its payload.
  void handleFragmentDatagram(Internal, const IPv4Decoder& fragment, const DeliverDatagram& deliver);
  // Gives up every datagram in reassembly (their buffers are freed).
  void discardReassembly() { mTable.clear(); }
  // Takes a complete datagram out (IPv4ReassemblyTable::getCompletePacket).
  std::vector<std::uint8_t> getCompletePacket(std::uint16_t id) { return mTable.getCompletePacket(id); }

  const IPv4ReassemblyTable& getReassemblyTable() const { return mTable; }
  std::uint32_t getFragmentationCount() const { return mFragmentationCount; }
  std::uint32_t getDefragmentationFailureCount() const { return mDefragmentationFailureCount; }

 private:
  void countFailure(const char* text);

  IPv4ReassemblyTable mTable;
  std::uint32_t mFragmentationCount = 0;
  std::uint32_t mDefragmentationFailureCount = 0;
};

}  // namespace Stack
}  // namespace Calverin
