/*
 * Splits outgoing datagrams larger than the MTU into fragments and pushes them one by one to the
 * lower session. Incoming fragments are collected in a reassembly table until a datagram is
 * complete. The rebuilt datagram is then validated and handed, whole or as its payload only, to a
 * callback. Fragmentation events and reassembly failures are counted in separate counters, and
 * only the first LoggedPerSession of each are logged.
 */
#include <Calverin/Stack/IPv4FragmentHandler.h>

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/IPv4Fragmentation.h>
#include <Calverin/Stack/Session.h>

#include <stdexcept>

namespace Calverin {
namespace Stack {

constexpr std::uint32_t IPv4FragmentHandler::LoggedPerSession;

void IPv4FragmentHandler::fragment_and_push(Internal internal, int mtu, Packet& packet, Session& lower) {
  // The post-increment logs counts 0 to LoggedPerSession-1: with 3, only the first three events
  // log. Counting continues after that.
  if (mFragmentationCount++ < LoggedPerSession) {
    FV_LOG(WARNING) << "IP Fragmentation triggered!";
  }
  // A negative MTU is rejected before the cast, where it would become a huge unsigned value. An
  // MTU no larger than the header is rejected by the fragmentation code itself.
  if (mtu < 0) throw std::logic_error("MTU <= Header Size!");
  for (Packet& fragment : MakeIPv4FragmentPackets(packet, static_cast<unsigned>(mtu))) lower.push(internal, fragment);
}

void IPv4FragmentHandler::countFailure(const char* text) {
  if (mDefragmentationFailureCount++ < LoggedPerSession) {
    FV_LOG(WARNING) << text;
  }
}

bool IPv4FragmentHandler::registerFragment(const IPv4Decoder& fragment) {
  switch (mTable.registerFragment(fragment)) {
    case IPv4ReassemblyTable::Result::Complete: return true;
    case IPv4ReassemblyTable::Result::Discarded:
      countFailure("IPv4 fragments overlap with different data; datagram dropped.");
      return false;
    // An incomplete datagram returns false without counting a failure.
    case IPv4ReassemblyTable::Result::Pending: break;
  }
  return false;
}

void IPv4FragmentHandler::handleFragment(Internal internal, const IPv4Decoder& fragment, const Deliver& deliver) {
  handleFragmentDatagram(internal, fragment, [&deliver](const IPv4Decoder& whole) { deliver(GetPayload(whole)); });
}

void IPv4FragmentHandler::handleFragmentDatagram(Internal, const IPv4Decoder& fragment,
                                                 const DeliverDatagram& deliver) {
  if (!registerFragment(fragment)) return;
  // The finished datagram is looked up by its identification field alone.
  const std::vector<std::uint8_t> datagram = getCompletePacket(fragment.getIdentification());
  // The rebuilt datagram takes the receive time of the fragment that completed it.
  const IPv4Decoder whole(datagram.data(), datagram.size(), fragment.getReceiveTime());
  // The rebuilt header is checked again for lengths and checksum. A failure is counted and nothing
  // is delivered.
  if (whole.validate() != IPv4ValidationResult::Ok) {
    countFailure("IPv4 packet validation failed after defragmentation.");
    return;
  }
  deliver(whole);
}

}  // namespace Stack
}  // namespace Calverin
