/*
 * Drives a telnet client connection over the port's protocol stack. The setters store the remote
 * address and ports in the Impl. open() connects the stack's Telnet object to the stored address
 * and remote port. send and receive pass text through that object and add its size to byte
 * counters, which getByteCounters reports. The remote address must be set before open(), which
 * otherwise throws IncompleteConfig.
 */
#include <Calverin/Controllers/TelnetClientController.h>

#include "StackControllers/TCPLayer.h"

#include <Calverin/Controllers/ClientConnectionState.h>
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/IPAddress.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Telnet.h>

#include <boost/optional.hpp>

namespace Calverin {

namespace {
constexpr int kMaxPort = 65535;
constexpr std::uint16_t kTelnetPort = 23;
}  // namespace

class TelnetClientController::Impl {
 public:
  // The initialisers follow the declaration order below: mStack is bound first so AcquireTCP can
  // use it, and mTelnet comes after mTCP, which it is built on. Reordering the fields would use a
  // reference that is not yet bound.
  explicit Impl(FlowvanePortController& port)
      : mStack(port.getProtocolStack()),
        mTCP(AcquireTCP(mStack)),
        mLocalPort(Stack::TCPProtocol::NextEphemeralPort()),
        mTelnet(mTCP) {}

  Stack::ProtocolStack& mStack;
  Stack::TCPProtocol& mTCP;
  std::uint16_t mLocalPort;
  // Starts at the telnet port 23 until setRemotePort changes it.
  std::uint16_t mRemotePort = kTelnetPort;
  // Empty until setRemoteAddress is called; open() refuses to connect while it is empty.
  boost::optional<IPAddress> mRemoteAddress;
  Stack::Telnet mTelnet;
  // Running totals of text sizes, never reset here; getByteCounters narrows them to long.
  std::uint64_t mReceivedBytes = 0;
  std::uint64_t mSentBytes = 0;
};

// The port owns the controller made by createChild; callers get a reference, not ownership.
TelnetClientController& TelnetClientController::Create(FlowvanePortController& port) {
  return port.createChild<TelnetClientController>();
}

TelnetClientController::TelnetClientController(FlowvanePortController& port)
    : Controller<TelnetClientController>(port), mImpl(std::make_unique<Impl>(port)) {}

TelnetClientController::~TelnetClientController() = default;

void TelnetClientController::setRemoteAddress(const std::string& text) {
  mImpl->mRemoteAddress = IPAddress::FromString(text);
}

// An unset address reads back as an empty string.
std::string TelnetClientController::getRemoteAddress() const {
  return mImpl->mRemoteAddress ? mImpl->mRemoteAddress->toString() : std::string();
}

// Values above 65535 throw InvalidConfig before the stored port changes.
void TelnetClientController::setRemotePort(int port) {
  if (port > kMaxPort) CALVERIN_COMMUNICATION_THROW(Communication::InvalidConfig, port);
  mImpl->mRemotePort = static_cast<std::uint16_t>(port);
}

std::uint16_t TelnetClientController::getRemotePort() const { return mImpl->mRemotePort; }

void TelnetClientController::setLocalPort(int port) {
  if (port > kMaxPort) CALVERIN_COMMUNICATION_THROW(Communication::InvalidConfig, port);
  mImpl->mLocalPort = static_cast<std::uint16_t>(port);
}

std::uint16_t TelnetClientController::getLocalPort() const { return mImpl->mLocalPort; }

void TelnetClientController::open() {
  if (!mImpl->mRemoteAddress) CALVERIN_COMMUNICATION_THROW(Communication::IncompleteConfig, std::string("RemoteAddress"));
  // The connection takes a fresh ephemeral port: a reopen from the stored one could meet the
  // previous connection still lingering in TIME_WAIT.
  mImpl->mTelnet.connect(*mImpl->mRemoteAddress, mImpl->mRemotePort);
}

void TelnetClientController::send(const std::string& text) {
  mImpl->mSentBytes += text.size();
  mImpl->mTelnet.write(text);
}

// Whatever the read returns, possibly an empty string, is added to the received count by its size.
std::string TelnetClientController::receive() {
  std::string text = mImpl->mTelnet.read();
  mImpl->mReceivedBytes += text.size();
  return text;
}

Communication::Telnet::Client::ByteCounters TelnetClientController::getByteCounters() const {
  Communication::Telnet::Client::ByteCounters counters;
  counters.mRxBytes = static_cast<long>(mImpl->mReceivedBytes);
  counters.mTxBytes = static_cast<long>(mImpl->mSentBytes);
  return counters;
}

// The stack's state is mapped to ClientConnectionState and returned as that value's integer.
int TelnetClientController::getConnectionState() const {
  return static_cast<int>(ToClientConnectionState(mImpl->mTelnet.getConnectionState()));
}

// Failures while closing are logged as warnings and never propagate. This lets close be called on
// any path, including one already handling an error.
void TelnetClientController::close() {
  try {
    mImpl->mTelnet.close();
  } catch (const std::exception& e) {
    FV_LOG(WARNING) << "Caught exception from TCPClientSocket::close. Reason: " << e.what();
  } catch (...) {
    FV_LOG(WARNING) << "Caught exception from TCPClientSocket::close. Reason: unknown";
  }
}

}  // namespace Calverin
