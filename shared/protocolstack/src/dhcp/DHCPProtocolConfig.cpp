#include <Calverin/Stack/DHCPProtocolConfig.h>

#include <Calverin/Stack/DHCPMessageTypes.h>
#include <Calverin/Stack/SeededEngine.h>

namespace Calverin {
namespace Stack {

namespace {

std::uint32_t DrawTransactionId() {
  static SeededEngine engine;
  return engine();
}

}  // namespace

// Asks for subnet mask, time offset, router, time server and log server.
DHCPProtocolConfig::DHCPProtocolConfig() : mTransactionId(DrawTransactionId()) {
  mOptions.add(DHCPOption(DHCPOptionCode::ParameterRequestList, {1, 2, 3, 4, 7}));
}

}  // namespace Stack
}  // namespace Calverin
