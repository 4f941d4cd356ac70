#pragma once

#include <Calverin/IPAddress.h>
#include <Calverin/Stack/TCPClientSocket.h>
#include <Calverin/Stack/TCPConnectionState.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Calverin {
namespace Stack {

class TCPProtocol;

// A minimal Telnet client over a TCP client socket, for one caller thread at a time: text
// goes out unchanged, the received stream is stripped of Telnet commands, every option the
// server offers or asks for is refused, and control characters of the text are shown as
// "[hh]". A command split across two receptions is still recognised.
class Telnet {
 public:
  enum OptionCommand : std::uint8_t { WILL = 251, WONT = 252, DO = 253, DONT = 254 };
  static constexpr std::uint8_t IAC = 255;
  static constexpr std::uint8_t SB = 250;
  static constexpr std::uint8_t SE = 240;
  static constexpr std::size_t MaxSubOptionLength = 255;

  explicit Telnet(TCPProtocol& protocol);

  void connect(const IPAddress& remote, std::uint16_t remotePort);
  void connect(const IPAddress& remote, std::uint16_t remotePort, std::uint16_t localPort);
  void close();
  TCPConnectionState getConnectionState() const;

  // Queued as it is: byte 255 is not doubled, line ends are not translated.
  std::size_t write(const std::string& text);
  // The text received so far; waits up to about 10 ms for some, else "".
  std::string read();

  void send(std::uint8_t command);
  void send(std::uint8_t command, std::uint8_t option);
  // Parses the next received bytes, going on from where the previous chunk ended.
  void receive(const std::uint8_t* data, std::size_t length);
  void receivePayload(const std::uint8_t* data, std::size_t length);
  void handleOptionCommand(OptionCommand command, std::uint8_t option);
  void handleCommand(std::uint8_t) {}
  void handleSubOptionCommand(std::uint8_t, const std::uint8_t*, std::size_t) {}

 private:
  enum class Parse : std::uint8_t { Data, Command, Option, SubOption, SubOptionData, SubOptionIAC };

  TCPClientSocket mSocket;
  std::string mOutput;
  Parse mParse = Parse::Data;
  std::uint8_t mCommand = 0;
  std::uint8_t mSubOption = 0;
  std::array<std::uint8_t, MaxSubOptionLength> mSubOptionData{};
  std::size_t mSubOptionLength = 0;
};

}  // namespace Stack
}  // namespace Calverin
