// The Telnet decoder over what a server sends: the input is cut into receptions (each first
// byte gives the length of the next one), so that commands and subnegotiations also fall
// across their ends. Faults must surface as the decoder's errors, never as a crash or a read
// past the data.
#include <Calverin/Logging/Logger.h>
#include <Calverin/MACAddress.h>
#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/L1Protocol.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/TCPProtocol.h>
#include <Calverin/Stack/Telnet.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

using namespace Calverin;
using namespace Calverin::Stack;

namespace {

// A TCP layer for the client's socket to live on; nothing is ever connected.
struct Port {
  Port() : stack(ProtocolStackConfig()) {
    stack.getScheduler()
        .do_dispatch([this](Internal in) {
          l1 = L1Protocol::Create(in, stack);
          ethernet = std::make_shared<EthernetProtocol>(in, *l1);
          stack.enter<L1Protocol>(ethernet, 0);
          ipv4 = IPv4Protocol::Create(in, *ethernet);
          stack.enter<EthernetProtocol>(ipv4, 0x0800);
          tcp = std::make_shared<TCPProtocol>(in, *ipv4);
          stack.enter<IPv4Protocol>(tcp, 6);
        })
        .get();
  }
  ProtocolStack stack;
  std::shared_ptr<L1Protocol> l1;
  std::shared_ptr<EthernetProtocol> ethernet;
  std::shared_ptr<IPv4Protocol> ipv4;
  std::shared_ptr<TCPProtocol> tcp;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool quiet = [] {
    Logging::Logger::Instance().setTreshold(Logging::CRITICAL);
    return true;
  }();
  (void)quiet;
  static Port port;
  Telnet telnet(*port.tcp);
  std::size_t at = 0;
  while (at < size) {
    const std::size_t length = std::min<std::size_t>(data[at] + 1u, size - at - 1);
    ++at;
    try {
      telnet.receive(data + at, length);
    } catch (const std::runtime_error&) {
      // A faulty subnegotiation; the decoder starts afresh with the next reception.
    }
    at += length;
  }
  return 0;
}
