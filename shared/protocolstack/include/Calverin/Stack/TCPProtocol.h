#pragma once

#include <Calverin/IPAddress.h>
#include <Calverin/Stack/Function.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/Protocol.h>
#include <Calverin/Stack/TCPError.h>
#include <Calverin/Stack/TCPOptions.h>
#include <Calverin/Stack/TCPSessionConfig.h>
#include <Calverin/Stack/TCPSessionMap.h>
#include <Calverin/Stack/TCPSynCookies.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>

namespace Calverin {
namespace Stack {

class IPv4Protocol;
class IPv4Session;
class IPv6Protocol;
class IPv6Session;
class Session;
class TCPDecoder;
class TCPServerSocket;
class TCPSession;
struct ReceivedData;

// The TCP layer of one port over its IPv4 or IPv6 layer: the session table, the listening
// sockets, the SYN cookies, the counts of rejected segments and the port's send permission.
// It demultiplexes received segments, answers strays with resets, accepts connections on
// listening ports and makes active opens. Stack thread only.
class TCPProtocol : public Protocol {
 public:
  using CreateCallback = std::function<void(Internal, std::future<TCPSession&>)>;

  static constexpr std::size_t PortNumberCount = 64512;
  static constexpr std::uint64_t LoggedChecksumFailures = 100;
  // Sessions in SYN_RECEIVED beyond this make further SYNs to listeners be answered with SYN
  // cookies, whatever each listener's own bound.
  static constexpr unsigned MaxHalfOpenSessions = 4096;

  TCPProtocol(Internal in, IPv4Protocol& lower);
  TCPProtocol(Internal in, IPv6Protocol& lower);
  ~TCPProtocol() override;

  Protocol& getLLP() override { return *mLLP; }
  const Protocol& getLLP() const override { return *mLLP; }
  void do_finalize(Internal in) override;

  // Queues the active open; done gets the created (not yet opened) session or the error.
  void createSession(Internal in, const IPAddress& remote, std::uint16_t remotePort, const TCPOptions& options,
                     CreateCallback done);
  void bind(Internal in, TCPServerSocket& socket);
  void unbind(Internal in, TCPServerSocket& socket);
  void closeSession(Internal in, TCPSession& session, const Function<void(Internal)>& done);
  void removeDeadSession(Internal in, TCPSession& session);
  bool hasTokens(TCPSession& session, std::chrono::system_clock::time_point now) const;

  void addSession(Internal in, const TCPSessionKey& key, const std::shared_ptr<TCPSession>& session);
  std::shared_ptr<TCPSession> createSessionFromLLS(Internal in, Session& lowerSession,
                                                   const TCPSessionConfig& config);
  void popV4(Internal in, IPv4Session& lower, const TCPDecoder& decoder);
  void popV6(Internal in, IPv6Session& lower, const TCPDecoder& decoder);
  void sessionPopImpl(Internal in, Session& lower, const TCPDecoder& decoder, const IPAddress& local,
                      const IPAddress& remote);
  void sessionPopImpl_slowpath(Internal in, Session& lower, const TCPDecoder& decoder, const IPAddress& local,
                               const IPAddress& remote);

  TCPSessionMap& getSessionMap() { return mSessionMap; }
  const std::map<TCPError, std::uint64_t>& getErrors() const { return mErrors; }
  std::uint64_t getErrorCount(TCPError error) const;

  // Draws the next port of the shuffled list (shared by the whole process).
  static std::uint16_t NextEphemeralPort();
  static std::array<std::uint16_t, PortNumberCount> GeneratePortNumbers();
  static const std::array<std::uint16_t, PortNumberCount> sPortNumbers;
  static std::atomic<std::uint16_t> sPortNumberIndex;

 private:
  void receive(Internal in, Session& lower, const ReceivedData& data, bool overIPv6);
  void createSessionImpl(Internal in, IPAddress remote, std::uint16_t remotePort, TCPOptions options,
                         const CreateCallback& done);
  void createSession_v4(Internal in, const TCPSessionConfig& config, const CreateCallback& done);
  void createSession_v6(Internal in, const TCPSessionConfig& config, const CreateCallback& done);
  void finishActiveOpen(Internal in, Session& lower, const TCPSessionConfig& config, const char* operation,
                        const CreateCallback& done);
  // A SYN that a listener takes: SYN set, ACK, RST and FIN clear, other bits as they come.
  static bool OpensConnection(const TCPDecoder& decoder);
  void listen(Internal in, Session& lower, TCPServerSocket& listener, const TCPDecoder& decoder,
              const IPAddress& local, const IPAddress& remote);
  static TCPSessionConfig passiveConfig(const TCPServerSocket& listener, const TCPDecoder& decoder,
                                        const IPAddress& local, const IPAddress& remote);
  void passiveOpen(Internal in, Session& lower, TCPServerSocket& listener, const TCPDecoder& decoder,
                   const IPAddress& local, const IPAddress& remote);
  void sendSynCookie(Internal in, Session& lower, TCPServerSocket& listener, const TCPDecoder& decoder,
                     const IPAddress& local, const IPAddress& remote);
  // True when the ACK answers one of our SYN cookies, whose connection it then made.
  bool openFromCookie(Internal in, Session& lower, TCPServerSocket& listener, const TCPDecoder& ack,
                      const IPAddress& local, const IPAddress& remote);
  void sendResetForStray(Internal in, Session& lower, const TCPDecoder& decoder, const IPAddress& local,
                         const IPAddress& remote);
  // A SYN onto a connection in TIME_WAIT whose port has a listener: true when the old
  // connection was ended to make room for a new one.
  bool reopenFromTimeWait(Internal in, TCPSession& session, const TCPDecoder& decoder);

  Protocol* mLLP;
  TCPSessionMap mSessionMap;
  std::map<std::uint16_t, TCPServerSocket*> mServerSockets;
  TCPSynCookies mSynCookies;
  std::map<TCPError, std::uint64_t> mErrors;
  bool mFinalized = false;
};

}  // namespace Stack
}  // namespace Calverin
