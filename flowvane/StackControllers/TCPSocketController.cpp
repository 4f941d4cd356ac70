/*
 * Lets the RPC side open a TCP client connection on a port and exchange bytes over it. Impl finds
 * or makes the port's TCP layer when constructed and binds a client socket to it. The remote
 * address and port are held as optionals until open_async, which checks both and then starts the
 * connect on the stack thread. Success or failure reaches the caller only through the completion,
 * never as a throw. Send, receive and shutdown go straight to the socket, and close and
 * do_finalize log any error from closing instead of passing it on.
 */
#include <Calverin/Controllers/TCPSocketController.h>

#include "StackControllers/TCPLayer.h"

#include <Calverin/Controllers/ClientConnectionState.h>
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/IPAddress.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/TCPClientSocket.h>
#include <Calverin/Stack/TCPExceptions.h>
#include <Calverin/Stack/TCPSession.h>

#include <boost/optional.hpp>

#include <utility>

namespace Calverin {

namespace {
constexpr int kMaxPort = 65535;
}  // namespace

class TCPSocketController::Impl {
 public:
  explicit Impl(FlowvanePortController& port)
      : mStack(port.getProtocolStack()), mTCP(AcquireTCP(mStack)), mSocket(mTCP) {}

  void open(const OpenCompletion& done) {
    try {
      // The address is checked before the port, so with neither set the completion reports
      // RemoteAddress.
      if (!mRemoteAddress) {
        done(Stack::MakeExceptionalFuture<void>(std::make_exception_ptr(Communication::IncompleteConfig("RemoteAddress"))));
        return;
      }
      if (!mRemotePort) {
        done(Stack::MakeExceptionalFuture<void>(std::make_exception_ptr(Communication::IncompleteConfig("RemotePort"))));
        return;
      }
      FV_LOG(INFO) << "TCPSocketController: trying to connect to " << mRemoteAddress->toString()
                   << " Port=" << *mRemotePort;
      // Copies of the settings and of the completion go into the stack-thread lambda; only the
      // socket is captured by reference.
      const IPAddress address = *mRemoteAddress;
      const std::uint16_t port = *mRemotePort;
      Stack::TCPClientSocket& socket = mSocket;
      OpenCompletion completion = done;
      RunOnStack(mStack, [&socket, address, port, completion](Stack::Internal in) {
        socket.connect_async(in, address, port, 0,
                             [completion](Stack::Internal, std::future<Stack::TCPSession&> outcome) {
                               try {
                                 // get() rethrows a failed connect, which the catch turns into an
                                 // exceptional future; a connected session gives a ready future.
                                 outcome.get();
                                 completion(Stack::MakeReadyFuture());
                               } catch (...) {
                                 completion(Stack::MakeExceptionalFuture<void>(std::current_exception()));
                               }
                             });
      });
    } catch (...) {
      // Any failure while starting the connect is also handed to done rather than thrown.
      done(Stack::MakeExceptionalFuture<void>(std::current_exception()));
    }
  }

  void close() noexcept {
    try {
      mSocket.close();
    } catch (const std::exception& e) {
      FV_LOG(WARNING) << "Caught exception from TCPClientSocket::close. Reason: " << e.what();
    } catch (...) {
      FV_LOG(WARNING) << "Caught exception from TCPClientSocket::close. Reason: unknown";
    }
  }

  Stack::ProtocolStack& mStack;
  Stack::TCPProtocol& mTCP;
  boost::optional<std::uint16_t> mRemotePort;
  boost::optional<IPAddress> mRemoteAddress;
  Stack::TCPClientSocket mSocket;
};

TCPSocketController& TCPSocketController::Create(FlowvanePortController& port) {
  return port.createChild<TCPSocketController>();
}

TCPSocketController::TCPSocketController(FlowvanePortController& port)
    : Controller<TCPSocketController>(port), mImpl(std::make_unique<Impl>(port)) {}

TCPSocketController::~TCPSocketController() = default;

void TCPSocketController::setRemoteAddress(const std::string& text) { mImpl->mRemoteAddress = IPAddress::FromString(text); }

std::string TCPSocketController::getRemoteAddress() const {
  return mImpl->mRemoteAddress ? mImpl->mRemoteAddress->toString() : std::string();
}

void TCPSocketController::setRemotePort(int port) {
  // Only values above 65535 are refused here.
  if (port > kMaxPort) CALVERIN_COMMUNICATION_THROW(Communication::InvalidConfig, port);
  mImpl->mRemotePort = static_cast<std::uint16_t>(port);
}

// 0 while no port has been set.
std::uint16_t TCPSocketController::getRemotePort() const { return mImpl->mRemotePort.value_or(0); }

void TCPSocketController::open_async(const OpenCompletion& done) { mImpl->open(done); }

void TCPSocketController::send(std::string bytes) { mImpl->mSocket.write(std::move(bytes)); }

void TCPSocketController::receive_async(ReceiveCompletion callback) { mImpl->mSocket.receive_async(std::move(callback)); }

void TCPSocketController::shutdown() { mImpl->mSocket.shutdown(); }

void TCPSocketController::close() { mImpl->close(); }

// Finalizing closes the socket through the same path, so errors are logged, not thrown.
void TCPSocketController::do_finalize() { mImpl->close(); }

int TCPSocketController::getConnectionState() const {
  return static_cast<int>(ToClientConnectionState(mImpl->mSocket.getConnectionState()));
}

std::shared_ptr<Stack::TCPSession> TCPSocketController::getTCPSession() const { return mImpl->mSocket.getSession(); }

}  // namespace Calverin
