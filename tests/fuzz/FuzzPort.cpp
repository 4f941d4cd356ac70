/*
 * Builds one port's protocol stack for the fuzzers on the stack thread. The constructor sets up
 * the bottom and Ethernet layers. The add methods put IPv4, ARP or IPv6 above Ethernet, each
 * registered under its EtherType and entered in the stack. receive then injects a frame as though
 * the bottom layer had read it.
 */
#include "FuzzPort.h"

#include <Calverin/Logging/Logger.h>
#include <Calverin/Stack/EtherType.h>

namespace Calverin {
namespace Fuzzing {

using namespace Stack;

void Quiet() {
  // Only critical messages pass the threshold, and the flush function is replaced by a
  // default-constructed one.
  Logging::Detail::SetTreshold(Logging::CRITICAL);
  Logging::Logger::Instance().setFlushFunction(Logging::FlushFunction());
}

FuzzPort::FuzzPort(const MACAddress& mac) : stack(ProtocolStackConfig()) {
  run([this, mac](Internal in) {
    l1 = L1Protocol::Create(in, stack);
    // Each sent packet overwrites lastSent, so memory stays bounded by one frame.
    l1->mPushFunction = [this](Internal, Packet& p) { lastSent.assign(p.data(), p.data() + p.size()); };
    ethernet = std::make_shared<EthernetProtocol>(in, *l1);
    ethernet->setLocalMAC(in, mac);
    stack.enter<L1Protocol>(ethernet, 0);
  });
}

std::shared_ptr<IPv4Protocol> FuzzPort::addIPv4(Internal in) {
  auto ipv4 = IPv4Protocol::Create(in, *ethernet);
  ethernet->registerProtocol(in, EtherType::IPv4(), *ipv4);
  // 0x0800 is the IPv4 EtherType, matching the registration above; ARP and IPv6 use 0x0806 and
  // 0x86dd.
  stack.enter<EthernetProtocol>(ipv4, 0x0800);
  return ipv4;
}

std::shared_ptr<ARPProtocol> FuzzPort::addARP(Internal in) {
  auto arp = std::make_shared<ARPProtocol>(in, *ethernet);
  ethernet->registerProtocol(in, EtherType::ARP(), *arp);
  stack.enter<EthernetProtocol>(arp, 0x0806);
  return arp;
}

std::shared_ptr<IPv6Protocol> FuzzPort::addIPv6(Internal in) {
  auto ipv6 = IPv6Protocol::Create(in, *ethernet);
  ipv6->mDuplicateAddressDetectionEnabled = false;
  ethernet->registerProtocol(in, EtherType::IPv6(), *ipv6);
  stack.enter<EthernetProtocol>(ipv6, 0x86dd);
  return ipv6;
}

void FuzzPort::receive(Internal in, const std::vector<std::uint8_t>& frame, ReceivedBytes::TimePoint time) {
  // Calls the Ethernet layer's pop function directly, as if l1 had received the bytes.
  ethernet->mPopFunction(in, *l1, ReceivedBytes(frame.data(), frame.size(), time));
}

}  // namespace Fuzzing
}  // namespace Calverin
