// A port server with one emulated host that runs TCP, for tests against the kernel as its
// peer: flowvane's interfaces come up from the configuration (KQCONFPATH), then one traffic
// port on the named traffic interface gets Ethernet, IPv4 with ARP and ICMP (or IPv6 with
// ICMPv6 when the address is an IPv6 one) and TCP above it. It prints "TCP port ready";
// SIGTERM tears the port down and stops the server.
//   tcp_port <interface> <mac> <address> <prefix length> <rpc port>
// Connections carry a test stream: byte i of each direction is i mod 251. A connection sends
// its byte count, then closes once the peer has acknowledged everything (count "-" sends
// nothing until told to push bytes, and closes only when asked or when the peer closes);
// received bytes are checked.
// Commands on standard input, one a line; each answers with its lines and then
// "ok: <command>" or "error: <command>: <reason>":
//   listen <port> [send=<bytes>] [option=value ...]   accepted connections: "accepted <id> <remote>"
//   unlisten <port>
//   open <address> <port> [send=<bytes>] [option=value ...]
//                                "open: <id>"; later "opened <id> <local port>" or "failed <id> <error>"
//   opens <n> <address> <port>   n opens of connections that send nothing; "opens: <ports...>" once all
//                                opened, each closed again
//   push <id> <bytes>            more bytes for a connection opened with send=-
//   close <id> | abort <id>
//   state <id>                   "state <id> <state> received=<n> sent=<n> intact=<0|1> mss=<n>"
//   stats <id>                   "stats <id> <field>=<value> ..." of the cumulative snapshot
//   errors                       "errors short=<n> checksum=<n> sessions=<n>"
//   loglevel <TRACE|INFO|...>
// Options: algorithm=<0..4> msl=<ms> minrto=<ms> maxrtx=<n> scaling=<0|1> mss=<n>.
// State changes print "change <id> <old> <new>".
#include <Calverin/CPUConfig.h>
#include <Calverin/FlowvaneConfigFile.h>
#include <Calverin/Engine/FlowvaneInterface.h>
#include <Calverin/Engine/FlowvanePortImpl.h>
#include <Calverin/FlowvaneServer.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/ARPProtocol.h>
#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/ICMPv4Protocol.h>
#include <Calverin/Stack/ICMPv6Protocol.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/IPv4Resolutor.h>
#include <Calverin/Stack/IPv6Protocol.h>
#include <Calverin/Stack/TCPDecoder.h>
#include <Calverin/Stack/TCPProtocol.h>
#include <Calverin/Stack/TCPSegmentFactory.h>
#include <Calverin/Stack/TCPServerSocket.h>
#include <Calverin/Stack/TCPSession.h>
#include <Calverin/Stack/TCPSocketImpl.h>

#include "../common/CommandedHost.h"


#include <csignal>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Calverin;
using namespace Calverin::Stack;

namespace {

using Testing::Print;

// Turns any value with an output operator into text; used for connection states and remote
// addresses.
template <typename T>
std::string Text(const T& value) {
  std::ostringstream ss;
  ss << value;
  return ss.str();
}

// Turns only std::exception-derived errors into their message; any other thrown object leaves this
// function uncaught.
std::string ErrorName(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The test stream's byte at a given offset, e.g. offset 250 gives 250, 251 gives 0 and 252 gives
// 1.
std::uint8_t PatternByte(std::uint64_t offset) { return static_cast<std::uint8_t>(offset % 251); }

// The test stream of one connection.
class TestStream : public TCPSocketImpl {
 public:
  // closeWhenSent: the end of data follows the last byte.
  TestStream(int id, std::uint64_t toSend, bool closeWhenSent)
      : mId(id), mToSend(toSend), mCloseWhenSent(closeWhenSent) {}

  // mBytesRead serves as the offset of the next byte to hand to TCP, so this is how much of the
  // count is still unsent; push raises mToSend and with it this size.
  std::uint64_t do_size(Internal) const override { return mToSend - std::uint64_t(mBytesRead); }
  // Fills at most length bytes of the pattern from the current offset, e.g. with mToSend 1000,
  // mBytesRead 900 and length 1460 it writes 100 bytes, the first being 900 mod 251 = 147, and
  // folds them into payloadSum.
  std::size_t do_read(Internal, std::uint8_t* buffer, std::size_t length, TimePoint, std::uint32_t& payloadSum,
                      bool) override {
    const std::uint64_t left = mToSend - std::uint64_t(mBytesRead);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, length));
    for (std::size_t i = 0; i < n; ++i) buffer[i] = PatternByte(std::uint64_t(mBytesRead) + i);
    payloadSum = TCPPayloadSum(buffer, n, payloadSum);
    // Nothing follows the last chunk: the connection closes once it is acknowledged.
    if (mCloseWhenSent && std::uint64_t(mBytesRead) + n == mToSend) mEndOfData = true;
    return n;
  }
  // Checks each received byte against the pattern at mBytesWritten plus its index; one mismatch
  // clears mIntact for the rest of the connection.
  void do_write(Internal, const std::uint8_t* data, std::size_t length, TimePoint) override {
    for (std::size_t i = 0; i < length; ++i)
      if (data[i] != PatternByte(std::uint64_t(mBytesWritten) + i)) mIntact = false;
  }
  // When the peer closes after all our bytes have been handed over, our end of data follows too;
  // for a send=- connection this is one of the two ways it closes.
  void on_fin_received(Internal) override {
    if (std::uint64_t(mBytesRead) == mToSend) mEndOfData = true;
  }
  // Resets and aborts are printed as lines of their own, besides the state changes.
  void on_reset_received(Internal) override { Print("reset " + std::to_string(mId)); }
  void on_connection_aborted(Internal) override { Print("aborted " + std::to_string(mId)); }
  int mId;
  // Raised by push; do_read and do_size both measure against it.
  std::uint64_t mToSend;
  // False for send=-, so reaching the count never ends the data by itself.
  bool mCloseWhenSent;
  // Reported by the state command as intact=0 or 1.
  bool mIntact = true;
};

// One connection as the Host keeps it: its session and the test stream that is set as that
// session's data source.
struct Connection {
  std::shared_ptr<TCPSession> session;
  std::unique_ptr<TestStream> stream;
};

// What a connection sends: a count, then the end of data; or (send=-) what it is told to push.
struct Sending {
  // Defaults mean no send= option: nothing to send, with the count's end closing the data.
  std::uint64_t bytes = 0;
  bool closeWhenSent = true;
};

// Reads the rest of the line as key=value words. A word without '=', an unknown key or an
// unreadable number throws. send=- gives 0 bytes and no close at the end of the count.
TCPOptions ParseOptions(std::istringstream& in, Sending& sending) {
  TCPOptions options;
  std::string word;
  while (in >> word) {
    const auto eq = word.find('=');
    if (eq == std::string::npos) throw std::invalid_argument("option " + word);
    const std::string key = word.substr(0, eq);
    const std::string value = word.substr(eq + 1);
    if (key == "send") {
      sending.closeWhenSent = value != "-";
      sending.bytes = sending.closeWhenSent ? std::stoull(value) : 0;
    } else if (key == "algorithm") {
      options.mCongestionAvoidanceAlgorithm = static_cast<TCPCongestionAvoidanceAlgorithm>(std::stoi(value));
    } else if (key == "msl") {
      options.mMaximumSegmentLifetime = std::chrono::milliseconds(std::stoll(value));
    } else if (key == "minrto") {
      options.mMinimumRetransmissionTimeout = std::chrono::milliseconds(std::stoll(value));
    } else if (key == "maxrtx") {
      options.mMaximumRetransmissions = static_cast<std::uint32_t>(std::stoul(value));
    } else if (key == "scaling") {
      options.mWindowScaleEnabled = value != "0";
      // The receive window is recomputed here, after the scaling flag has changed.
      options.updateReceiveWindow();
    } else if (key == "mss") {
      options.mMaximumSegmentSize = static_cast<std::uint16_t>(std::stoul(value));
    } else {
      throw std::invalid_argument("option " + key);
    }
  }
  return options;
}

// Listener keeps a reference to the Host, which is defined after it.
struct Host;

// One per listen command; each session it accepts is handed to Host::adopt with this listener's
// Sending, so all connections on one port share the same send setting.
class Listener : public TCPServerSocket {
 public:
  Listener(Internal in, TCPProtocol& tcp, Host& host, Sending toSend)
      : TCPServerSocket(in, tcp), mHost(host), mToSend(toSend) {}
  void onSessionCreated(Internal in, std::shared_ptr<TCPSession> session, const TCPDecoder&) override;
  ~Listener() = default;

 private:
  Host& mHost;
  Sending mToSend;
};

struct Host {
  template <typename F>
  auto run(F&& f) {
    // Dispatches f to the protocol stack's scheduler and waits on the returned future, so the
    // caller resumes only after the stack thread has run f, and gets back its result.
    return port.getProtocolStack().getScheduler().do_dispatch(std::forward<F>(f)).get();
  }

  // The layers are built on the stack thread first; only then does the port join the interface.
  // For IPv6, the manual address is added on the stack thread, and the calling thread then waits
  // on detected, outside run.
  Host(FlowvaneInterface& interface, const MACAddress& mac, const IPAddress& address, unsigned prefix)
      : port(interface, "tcp-test"), interface(interface) {
    port.setMac(mac);
    std::future<void> detected;
    run([&](Internal in) {
      EthernetProtocol& ethernet = port.getEthernet();
      ProtocolStack& stack = port.getProtocolStack();
      if (address.isIPv4()) {
        ipv4 = IPv4Protocol::Create(in, ethernet);
        ethernet.registerProtocol(in, EtherType::IPv4(), *ipv4);
        // Each layer is registered with the one below it and entered into the stack under its
        // well-known number: EtherType 0x0800 for IPv4 and 0x0806 for ARP, protocol 1 for ICMP and
        // 6 for TCP.
        stack.enter<EthernetProtocol>(ipv4, 0x0800);
        arp = std::make_shared<ARPProtocol>(in, ethernet);
        ethernet.registerProtocol(in, EtherType::ARP(), *arp);
        stack.enter<EthernetProtocol>(arp, 0x0806);
        icmp4 = std::make_shared<ICMPv4Protocol>(in, *ipv4);
        ipv4->registerProtocol(in, IPProtNum::ICMP, *icmp4);
        stack.enter<IPv4Protocol>(icmp4, 1);
        tcp = std::make_shared<TCPProtocol>(in, *ipv4);
        ipv4->registerProtocol(in, IPProtNum::TCP, *tcp);
        stack.enter<IPv4Protocol>(tcp, 6);
        const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix);
        const IPv4Address netmask = IPv4Address::FromString(std::to_string(mask >> 24) + "." +
                                                            std::to_string((mask >> 16) & 255) + "." +
                                                            std::to_string((mask >> 8) & 255) + "." +
                                                            std::to_string(mask & 255));
        // An empty IPv4Address is passed as the gateway.
        ipv4->reconfigure(in, address.toIPv4Address(), IPv4Address(), netmask);
      } else {
        ipv6 = IPv6Protocol::Create(in, ethernet);
        ethernet.registerProtocol(in, EtherType::IPv6(), *ipv6);
        // EtherType 0x86dd for IPv6, then next header 58 for ICMPv6 and 6 for TCP.
        stack.enter<EthernetProtocol>(ipv6, 0x86dd);
        icmp6 = std::make_shared<ICMPv6Protocol>(in, *ipv6);
        stack.enter<IPv6Protocol>(icmp6, 58);
        tcp = std::make_shared<TCPProtocol>(in, *ipv6);
        stack.enter<IPv6Protocol>(tcp, 6);
      }
    });
    interface.addUser("tcp-test");
    interface.addFlowvanePort(port);
    if (address.isIPv6()) {
      run([&](Internal in) {
        detected = ipv6->addManualAddress(in, address.toIPv6Address(), static_cast<unsigned char>(prefix));
      });
      detected.get();
    }
  }

  // Teardown order: on the stack thread, TCP is finalized, listeners unbound and the sessions'
  // data sources detached before any TestStream is destroyed. The port then leaves the interface.
  // Afterwards, the connections, listeners and layers are released top-down on the stack thread.
  ~Host() {
    run([&](Internal in) {
      tcp->do_finalize(in);
      for (auto& l : listeners) l.second->unbind(in);
      for (auto& c : connections)
        if (c.second.session) c.second.session->setDataSource(in, nullptr);
    });
    interface.removeFlowvanePort(port);
    interface.removeUser("tcp-test");
    run([&](Internal) {
      connections.clear();
      listeners.clear();
      tcp.reset();
      icmp4.reset();
      icmp6.reset();
      arp.reset();
      ipv4.reset();
      ipv6.reset();
      port.getProtocolStack().dropUpperLayers();
    });
    run([](Internal) {});  // deferred session releases
    port.finalize();
  }

  // Stack thread: gives a new connection its test stream and reports its changes.
  int adopt(Internal in, const std::shared_ptr<TCPSession>& session, Sending toSend) {
    // Accepted and opened connections draw their ids from the same counter, on the stack thread.
    const int id = nextId++;
    Connection& c = connections[id];
    c.session = session;
    c.stream = std::make_unique<TestStream>(id, toSend.bytes, toSend.closeWhenSent);
    TestStream* stream = c.stream.get();
    // The callback prints "change <id> <old> <new>" on each state change; the stream pointer is
    // captured but not used.
    session->setStateChangedCallback(in, [id, stream](Internal, TCPConnectionState from, TCPConnectionState to) {
      Print("change " + std::to_string(id) + " " + Text(from) + " " + Text(to));
      (void)stream;
    });
    session->setDataSource(in, stream);
    return id;
  }

  // Throws invalid_argument for an unknown id; it is called only inside run, so the throw happens
  // on the stack thread.
  Connection& find(int id) {
    const auto it = connections.find(id);
    if (it == connections.end()) throw std::invalid_argument("no connection " + std::to_string(id));
    return it->second;
  }

  // Parses the verb and runs each command's work through run, so every reply line is printed only
  // after the stack thread has finished that work.
  void command(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "listen") {
      unsigned localPort = 0;
      in >> localPort;
      Sending toSend;
      TCPOptions options = ParseOptions(in, toSend);
      // The local port is set after ParseOptions, so it cannot be overridden by an option word.
      options.mLocalPort = static_cast<std::uint16_t>(localPort);
      run([&](Internal i) {
        auto listener = std::make_unique<Listener>(i, *tcp, *this, toSend);
        listener->bind(i, options);
        listeners[localPort] = std::move(listener);
      });
    } else if (verb == "unlisten") {
      unsigned localPort = 0;
      in >> localPort;
      run([&](Internal i) {
        const auto it = listeners.find(localPort);
        if (it == listeners.end()) return;
        it->second->unbind(i);
        listeners.erase(it);
      });
    } else if (verb == "open") {
      std::string remote;
      unsigned remotePort = 0;
      in >> remote >> remotePort;
      Sending toSend;
      const TCPOptions options = ParseOptions(in, toSend);
      const IPAddress address(remote);
      // The id is taken on the stack thread, where adopt also takes ids, and printed before the
      // session exists, so a test can match the later "opened" or "failed" line to it.
      const int id = run([&](Internal) { return nextId++; });
      Print("open: " + std::to_string(id));
      run([&, id, address, remotePort, options, toSend](Internal i) {
        tcp->createSession(i, address, static_cast<std::uint16_t>(remotePort), options,
                           [this, id, toSend](Internal j, std::future<TCPSession&> created) {
                             opened(j, id, toSend, created);
                           });
      });
    } else if (verb == "opens") {
      // Each session opens and is closed again at once, reporting its local port through its own
      // promise. The futures are waited for on the command thread, outside run, so the stack
      // thread keeps working. E.g. "opens 3 ..." prints one line with three ports, in the order
      // opened. The first failure rethrows from p.get().
      unsigned count = 0, remotePort = 0;
      std::string remote;
      in >> count >> remote >> remotePort;
      const IPAddress address(remote);
      std::vector<std::future<unsigned>> ports;
      for (unsigned n = 0; n < count; ++n) {
        auto promise = std::make_shared<std::promise<unsigned>>();
        ports.push_back(promise->get_future());
        run([&, promise](Internal i) {
          tcp->createSession(i, address, static_cast<std::uint16_t>(remotePort), TCPOptions(),
                             [promise](Internal j, std::future<TCPSession&> created) {
                               try {
                                 TCPSession& session = created.get();
                                 session.open(j, [promise](Internal k, std::future<TCPSession&> done) {
                                   try {
                                     TCPSession& s = done.get();
                                     promise->set_value(s.mTCPOptions.mLocalPort);
                                     s.close(k);
                                   } catch (...) {
                                     promise->set_exception(std::current_exception());
                                   }
                                 });
                               } catch (...) {
                                 promise->set_exception(std::current_exception());
                               }
                             });
        });
      }
      std::string text = "opens:";
      for (auto& p : ports) text += " " + std::to_string(p.get());
      Print(text);
    } else if (verb == "push") {
      int id = 0;
      std::uint64_t bytes = 0;
      in >> id >> bytes;
      run([&](Internal i) {
        Connection& c = find(id);
        // Raising mToSend makes do_size report the new bytes; flush lets the session read them
        // now.
        c.stream->mToSend += bytes;
        c.session->flush(i);
      });
    } else if (verb == "close" || verb == "abort") {
      int id = 0;
      in >> id;
      run([&](Internal i) {
        Connection& c = find(id);
        if (verb == "close") {
          c.session->close(i);
        } else {
          c.session->abort(i);
        }
      });
    } else if (verb == "state") {
      int id = 0;
      in >> id;
      Print(run([&](Internal i) {
        Connection& c = find(id);
        // A connection without a session reports "none".
        if (!c.session) return "state " + std::to_string(id) + " none";
        // received counts the bytes TCP wrote into the stream and sent counts those it read from
        // it, so the names follow the direction of the data, not the method names.
        return "state " + std::to_string(id) + " " + Text(c.session->getConnectionState()) +
               " received=" + std::to_string(c.stream->mBytesWritten) + " sent=" + std::to_string(c.stream->mBytesRead) +
               " intact=" + std::to_string(c.stream->mIntact ? 1 : 0) +
               " mss=" + std::to_string(c.session->getMaximumSegmentSize(i));
      }));
    } else if (verb == "stats") {
      int id = 0;
      in >> id;
      Print(run([&](Internal i) {
        Connection& c = find(id);
        // A snapshot is taken first, so the cumulative figures printed below are current.
        c.session->snap_a_shot(i, std::chrono::system_clock::now());
        const TCPSnapshot& s = *c.session->mCumulativeSnapshot;
        std::ostringstream out;
        out << "stats " << id << " segmentsSent=" << s.segmentsSent << " segmentsReceived=" << s.segmentsReceived
            << " payloadBytesSent=" << s.payloadBytesSent << " payloadBytesReceived=" << s.payloadBytesReceived
            << " rxtFast=" << s.rxtFast << " rxtExpired=" << s.rxtExpired << " outOfOrder=" << s.outOfOrder
            << " synSent=" << s.synSent << " finSent=" << s.finSent << " rtt=" << s.roundTripTimeLast
            << " cwnd=" << s.congestionWindowLast;
        return out.str();
      }));
    } else if (verb == "errors") {
      Print(run([&](Internal) {
        return "errors short=" + std::to_string(tcp->getErrorCount(TCPError::ShortSegment)) +
               " checksum=" + std::to_string(tcp->getErrorCount(TCPError::BadChecksum)) +
               " sessions=" + std::to_string(tcp->getSessionMap().size());
      }));
    } else if (verb == "loglevel") {
      std::string level;
      in >> level;
      static const std::map<std::string, Logging::LogLevel> levels = {
          {"TRACE", Logging::TRACE}, {"INFO", Logging::INFO}, {"WARNING", Logging::WARNING}, {"ERROR", Logging::ERROR}};
      // An unknown level name makes at throw out_of_range.
      Logging::Logger::Instance().setTreshold(levels.at(level));
    } else {
      throw std::invalid_argument("unknown command");
    }
  }

  // Runs on the stack thread from createSession's callback. The aliasing shared_ptr shares
  // ownership with the session's own control block but points at the session. The data source is
  // set before open, so the first bytes already come from the test stream; a failure to create or
  // to open prints "failed <id> <error>".
  void opened(Internal in, int id, Sending toSend, std::future<TCPSession&>& created) {
    try {
      TCPSession& session = created.get();
      std::shared_ptr<TCPSession> shared(session.shared_from_this(), &session);
      connections[id].session = shared;
      connections[id].stream = std::make_unique<TestStream>(id, toSend.bytes, toSend.closeWhenSent);
      TestStream* stream = connections[id].stream.get();
      session.setStateChangedCallback(in, [id](Internal, TCPConnectionState from, TCPConnectionState to) {
        Print("change " + std::to_string(id) + " " + Text(from) + " " + Text(to));
      });
      session.setDataSource(in, stream);
      session.open(in, [id](Internal, std::future<TCPSession&> done) {
        try {
          TCPSession& s = done.get();
          Print("opened " + std::to_string(id) + " " + std::to_string(s.mTCPOptions.mLocalPort));
        } catch (...) {
          Print("failed " + std::to_string(id) + " " + ErrorName(std::current_exception()));
        }
      });
    } catch (...) {
      Print("failed " + std::to_string(id) + " " + ErrorName(std::current_exception()));
    }
  }

  // Constructed first, before interface, in declaration order, which matches the initializer list.
  FlowvanePortImpl port;
  FlowvaneInterface& interface;
  std::shared_ptr<IPv4Protocol> ipv4;
  std::shared_ptr<ARPProtocol> arp;
  std::shared_ptr<ICMPv4Protocol> icmp4;
  std::shared_ptr<IPv6Protocol> ipv6;
  std::shared_ptr<ICMPv6Protocol> icmp6;
  // Runs over ipv4 or ipv6, whichever the address chose; the other IP layer stays empty.
  std::shared_ptr<TCPProtocol> tcp;
  // Keyed by local port; a second listen on the same port replaces the entry.
  std::map<unsigned, std::unique_ptr<Listener>> listeners;
  std::map<int, Connection> connections;
  // Ids start at 1 and are never reused.
  int nextId = 1;
};

// Prints "accepted <id> <remote address> <remote port>" after adopt has given the session its
// stream.
void Listener::onSessionCreated(Internal in, std::shared_ptr<TCPSession> session, const TCPDecoder&) {
  const int id = mHost.adopt(in, session, mToSend);
  Print("accepted " + std::to_string(id) + " " + Text(session->mRemoteAddress) + " " +
        std::to_string(session->mRemotePort));
}

}  // namespace

int main(int argc, char** argv) {
  // Needs exactly five arguments; otherwise prints the usage and exits with 2.
  if (argc != 6) {
    std::cerr << "usage: tcp_port <interface> <mac> <address> <prefix length> <rpc port>\n";
    return 2;
  }
  return Testing::RunCommandedHost<Host>("tcp_port", "TCP port", argv[5], [&] {
    const IPAddress address(argv[3]);
    auto host = std::make_unique<Host>(FlowvaneInterface::GetByName(argv[1]), MACAddress::FromString(argv[2]), address,
                                       static_cast<unsigned>(std::stoul(argv[4])));
    // For IPv4 only, a gratuitous ARP announces the host's MAC and address before "TCP port ready"
    // is printed.
    if (address.isIPv4()) IPv4Resolutor(host->port).sendGratuitousARPRequest();
    Print("TCP port ready");
    return host;
  });
}
