/*
 * A Telnet client over a TCP socket: read() pulls whatever bytes have arrived and feeds them to
 * receive(), a byte-by-byte state machine that separates data from IAC command sequences. The
 * parse state and the sub-option buffer live in members, so a command split across two reads
 * resumes where it stopped. Data bytes go through receivePayload into mOutput, which read() hands
 * back, and option requests are answered with refusals.
 */
#include <Calverin/Stack/Telnet.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <time.h>

namespace Calverin {
namespace Stack {

namespace {

constexpr int ReadAttempts = 10;

void SleepOneMillisecond() {
  timespec left{0, 1000000};
  // On a signal, nanosleep leaves the unslept time in `left`, so the wait resumes rather than
  // restarting.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

std::string Hex(std::uint8_t byte) {
  char text[3];
  // Two lowercase hex digits, e.g. 9 gives "09"; the third char holds the terminator.
  std::snprintf(text, sizeof text, "%02x", byte);
  return text;
}

}  // namespace

Telnet::Telnet(TCPProtocol& protocol) : mSocket(protocol) {}

void Telnet::connect(const IPAddress& remote, std::uint16_t remotePort) {
  mSocket.connect(External(), remote, remotePort);
}

void Telnet::connect(const IPAddress& remote, std::uint16_t remotePort, std::uint16_t localPort) {
  mSocket.connect(External(), remote, remotePort, localPort);
}

void Telnet::close() { mSocket.close(); }

TCPConnectionState Telnet::getConnectionState() const { return mSocket.getConnectionState(); }

std::size_t Telnet::write(const std::string& text) { return mSocket.write(text); }

std::string Telnet::read() {
  // Gives up after ten empty tries, about ten milliseconds of sleep, and returns an empty string.
  for (int attempt = 0; attempt < ReadAttempts; ++attempt) {
    const std::string received = mSocket.read_some();
    receive(reinterpret_cast<const std::uint8_t*>(received.data()), received.size());
    if (!mOutput.empty()) {
      std::string text;
      text.swap(mOutput);
      return text;
    }
    SleepOneMillisecond();
  }
  return std::string();
}

void Telnet::send(std::uint8_t command) {
  const std::uint8_t bytes[] = {IAC, command};
  mSocket.write(bytes, sizeof bytes);
}

void Telnet::send(std::uint8_t command, std::uint8_t option) {
  const std::uint8_t bytes[] = {IAC, command, option};
  mSocket.write(bytes, sizeof bytes);
}

void Telnet::receive(const std::uint8_t* data, std::size_t length) {
  std::size_t i = 0;
  while (i < length) {
    const std::uint8_t byte = data[i];
    switch (mParse) {
      case Parse::Data: {
        std::size_t end = i;
        while (end < length && data[end] != IAC) ++end;
        receivePayload(data + i, end - i);
        if (end < length) mParse = Parse::Command;
        i = end + 1;
        continue;
      }
      case Parse::Command:
        if (byte == SB) {
          mParse = Parse::SubOption;
        } else if (byte >= WILL && byte <= DONT) {
          mCommand = byte;
          mParse = Parse::Option;
        } else if (byte == IAC) {
          // A doubled IAC is the data byte 255.
          receivePayload(&byte, 1);
          mParse = Parse::Data;
        } else {
          handleCommand(byte);
          mParse = Parse::Data;
        }
        break;
      case Parse::Option:
        // The state goes back to Data before the handler or a throw, so a later call starts on
        // plain data.
        mParse = Parse::Data;
        handleOptionCommand(static_cast<OptionCommand>(mCommand), byte);
        break;
      case Parse::SubOption:
        mSubOption = byte;
        mSubOptionLength = 0;
        mParse = Parse::SubOptionData;
        break;
      case Parse::SubOptionData:
        if (byte == IAC) {
          mParse = Parse::SubOptionIAC;
        } else {
          // Throwing abandons the rest of this buffer's bytes.
          if (mSubOptionLength == MaxSubOptionLength) {
            mParse = Parse::Data;
            throw std::runtime_error("Telnet suboption length exceeds 255 bytes");
          }
          mSubOptionData[mSubOptionLength++] = byte;
        }
        break;
      case Parse::SubOptionIAC:
        mParse = Parse::Data;
        if (byte != SE)
          throw std::runtime_error("Telnet:188: Telnet option parser expected end of suboption but got 0x" + Hex(byte));
        handleSubOptionCommand(mSubOption, mSubOptionData.data(), mSubOptionLength);
        break;
    }
    ++i;
  }
}

void Telnet::receivePayload(const std::uint8_t* data, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t byte = data[i];
    // Other control bytes show as text, e.g. a tab becomes "[09]"; bytes above 127 pass unchanged.
    if (byte > 31 || byte == '\r' || byte == '\n') {
      mOutput.push_back(static_cast<char>(byte));
    } else {
      mOutput += "[" + Hex(byte) + "]";
    }
  }
}

void Telnet::handleOptionCommand(OptionCommand command, std::uint8_t option) {
  // Every option is refused; WONT and DONT get no reply.
  if (command == WILL) send(DONT, option);
  if (command == DO) send(WONT, option);
}

}  // namespace Stack
}  // namespace Calverin
