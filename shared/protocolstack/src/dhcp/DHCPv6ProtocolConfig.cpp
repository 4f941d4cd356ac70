#include <Calverin/Stack/DHCPv6ProtocolConfig.h>

#include <Calverin/Stack/SeededEngine.h>

namespace Calverin {
namespace Stack {

namespace {

// A 32-bit draw reduced to the 16 bits the client's messages carry.
std::uint32_t DrawTransactionId() {
  static SeededEngine engine;
  return engine() & 0xFFFFu;
}

}  // namespace

DHCPv6ProtocolConfig::DHCPv6ProtocolConfig() : mTransactionId(DrawTransactionId()) {}

}  // namespace Stack
}  // namespace Calverin
