#pragma once

#include <Calverin/Communication/TCPResults.h>
#include <Calverin/Controllers/Controller.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Calverin {

class FlowvanePortController;

// One Telnet client of a traffic port as clients drive it: every operation, the open
// included, completes before it returns. The byte counters count text at this boundary
// (decoded text handed out, text taken in), never reset. RPC thread only.
class TelnetClientController : public Controller<TelnetClientController> {
 public:
  static TelnetClientController& Create(FlowvanePortController& port);
  explicit TelnetClientController(FlowvanePortController& port);
  ~TelnetClientController() override;

  void setRemoteAddress(const std::string& text);
  std::string getRemoteAddress() const;
  // Both refuse values above 65535 with InvalidConfig, logged.
  void setRemotePort(int port);
  std::uint16_t getRemotePort() const;
  void setLocalPort(int port);
  std::uint16_t getLocalPort() const;

  // Blocks until established; IncompleteConfig "RemoteAddress" without an address.
  void open();
  void send(const std::string& text);
  // The text received since the last call, or "" after about 10 ms.
  std::string receive();
  Communication::Telnet::Client::ByteCounters getByteCounters() const;
  int getConnectionState() const;
  // Never throws: a failure is logged.
  void close();

 private:
  class Impl;
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
