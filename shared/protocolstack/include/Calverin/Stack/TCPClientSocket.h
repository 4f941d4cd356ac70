#pragma once

#include <Calverin/IPAddress.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/TCPConnectionState.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace Calverin {
namespace Stack {

class TCPProtocol;
class TCPSession;

// An active-open TCP socket for callers off the stack thread: it connects, queues bytes to
// send, collects received bytes and hands them out on demand or to one waiting reader, and
// closes or half-closes its connection. The stack thread feeds it; connect, receive_async
// and close wait for the stack thread and so must never be called on it.
class TCPClientSocket {
 public:
  using ConnectCallback = std::function<void(Internal, std::future<TCPSession&>)>;
  using ReadCallback = std::function<void(Internal, std::future<std::string>)>;

  // At most this many received bytes wait to be read; the connection's window shrinks to
  // what is left, so a peer cannot fill memory while nobody reads.
  static constexpr std::size_t ReceiveBufferLimit = std::size_t(16) << 20;

  explicit TCPClientSocket(TCPProtocol& protocol);
  // Closes as close() does; a waiting reader and a connection attempt still running are
  // answered with TCPConnectionAborted, the attempt is aborted. On a stopped stack the
  // attempt hears Scheduler::Stopped instead.
  ~TCPClientSocket();
  TCPClientSocket(const TCPClientSocket&) = delete;
  TCPClientSocket& operator=(const TCPClientSocket&) = delete;

  // From the next ephemeral local port; blocks until established or failed.
  void connect(External, const IPAddress& remote, std::uint16_t remotePort);
  void connect(External, const IPAddress& remote, std::uint16_t remotePort, std::uint16_t localPort);
  // Stack thread. localPort 0 draws an ephemeral one. The socket takes the session only at
  // establishment; TCPAlreadyConnected while it has one or an attempt is running.
  void connect_async(Internal, const IPAddress& remote, std::uint16_t remotePort, std::uint16_t localPort,
                     ConnectCallback callback);

  // Queue bytes; the count queued (0 after shutdown()).
  std::size_t write(const std::uint8_t* data, std::size_t length);
  std::size_t write(const char* data, std::size_t length);
  std::size_t write(const char* text);
  std::size_t write(const std::string& data);
  // Takes a long string over without copying its bytes.
  std::size_t write(std::string&& data);

  // Everything received so far, possibly nothing; never waits.
  std::string read_some();
  // The callback gets, once and on the stack thread: the buffered bytes, else the next
  // delivery, "" at the peer's end of data (at once when it has come already), or the
  // connection's failure; "Read callback already registered." while another one waits.
  void receive_async(ReadCallback callback);

  bool isEOF() const;
  // The connection, from its establishment while it lives; null otherwise.
  std::shared_ptr<TCPSession> getSession() const;
  // CLOSED while there is no live session.
  TCPConnectionState getConnectionState() const;

  // No more bytes are queued; the end of data follows the queued ones (at once when none).
  void shutdown();
  // Closes the connection and waits for the stack thread; TCPConnectionResetByPeer when the
  // peer has reset it. An attempt still connecting is given up: its waiter hears
  // TCPConnectionAborted.
  void close();

  class Impl;

 private:
  std::shared_ptr<Impl> mImpl;
};

}  // namespace Stack
}  // namespace Calverin
