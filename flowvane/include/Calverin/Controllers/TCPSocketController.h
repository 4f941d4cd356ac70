#pragma once

#include <Calverin/Controllers/Controller.h>
#include <Calverin/Stack/Internal.h>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace Calverin {

class FlowvanePortController;

namespace Stack {
class TCPSession;
}

// One raw TCP client connection of a traffic port as clients drive it: remote address and
// port, open, send, receive, shutdown, close and the connection state. Open and receive
// complete later, on the stack thread. RPC thread only.
class TCPSocketController : public Controller<TCPSocketController> {
 public:
  using OpenCompletion = std::function<void(std::future<void>)>;
  using ReceiveCompletion = std::function<void(Stack::Internal, std::future<std::string>)>;

  // Takes the port's TCP layer, or makes one over its IPv4 (else IPv6) layer.
  static TCPSocketController& Create(FlowvanePortController& port);
  explicit TCPSocketController(FlowvanePortController& port);
  ~TCPSocketController() override;

  // IPAddress::ParseError keeps the stored address.
  void setRemoteAddress(const std::string& text);
  std::string getRemoteAddress() const;
  // InvalidConfig above 65535, logged; the stored port stays.
  void setRemotePort(int port);
  std::uint16_t getRemotePort() const;

  // done is called once: IncompleteConfig "RemoteAddress"/"RemotePort" at once, otherwise
  // when the attempt ends. An open while connected or connecting gets TCPAlreadyConnected.
  void open_async(const OpenCompletion& done);
  // Queues the bytes (taken over, not copied, when they are many).
  void send(std::string bytes);
  void receive_async(ReceiveCompletion callback);
  void shutdown();
  // Never throws: a failure is logged.
  void close();
  void do_finalize() override;
  int getConnectionState() const;
  // The connection from its establishment while it lives; null otherwise.
  std::shared_ptr<Stack::TCPSession> getTCPSession() const;

 private:
  class Impl;
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
