// The port server's whole command set plus one family that only tests have, so that the
// TCP.SessionInfo commands can be run against a kernel peer before HTTP sessions can lend
// them a connection: "Test.SessionParent.Create" [TCP.Socket id] makes, under that socket,
// an object that offers the socket's established connection to "TCP.SessionInfo.Create" as
// an HTTP session information would. Configuration from KQCONFPATH as for flowvane; logs
// to standard output; SIGTERM or SIGINT ends it.
#include "../common/TestServer.h"

#include <Calverin/Communication/Binding.h>
#include <Calverin/Controllers/Controller.h>
#include <Calverin/RPC/ClientSession.h>
#include <Calverin/Stack/TCPSession.h>
#include <Calverin/Controllers/TCPSessionInfoParent.h>
#include <Calverin/Controllers/TCPSocketController.h>

#include <memory>
#include <stdexcept>

namespace Calverin {

namespace Communication {
namespace Test {
namespace SessionParent {
struct Create {};
}  // namespace SessionParent
}  // namespace Test
}  // namespace Communication

namespace Testing {

// Lends its socket's connection; lives under the socket and goes with it.
class SocketSessionParent : public Controller<SocketSessionParent>, public TCPSessionInfoParent {
 public:
  explicit SocketSessionParent(TCPSocketController& socket) : Controller<SocketSessionParent>(socket), mSocket(socket) {}

  Stack::TCPSession& getTCPSession() override {
    mSession = mSocket.getTCPSession();
    if (!mSession) throw std::runtime_error("the socket has no connection");
    return *mSession;
  }

 private:
  TCPSocketController& mSocket;
  std::shared_ptr<Stack::TCPSession> mSession;
};

}  // namespace Testing
}  // namespace Calverin

int main() {
  using namespace Calverin;
  return Testing::RunTestServer("tcp_session_parent", [](FlowvaneServer& server) {
    Communication::Binding::Bind<Communication::Test::SessionParent::Create, RPC::RemoteId>(
        server, [](RPC::ClientSession&, RPC::RemoteId socket) {
          auto& controller = Communication::Binding::Lookup<TCPSocketController>(socket);
          return controller.createChild<Testing::SocketSessionParent>().getRemoteId();
        });
  });
}
