#pragma once

#include "TCP/TCPSessionImpl.h"

#include <Calverin/Stack/IPv4Session.h>
#include <Calverin/Stack/TCPDecoder.h>
#include <Calverin/Stack/TCPProtocol.h>
#include <Calverin/Stack/TCPSegmentFactory.h>
#include <Calverin/Stack/TCPServerSocket.h>
#include <Calverin/Stack/TCPSocketImpl.h>

#include <StackTestBed.h>

#include <memory>
#include <vector>

namespace Calverin {
namespace Testing {

// One TCP segment as the peer sends it or as the port sent it.
struct Segment {
  std::uint16_t sourcePort = 0;
  std::uint16_t destinationPort = 0;
  std::uint32_t seq = 0;
  std::uint32_t ack = 0;
  std::uint8_t flags = 0;
  std::uint16_t window = 65535;
  Bytes options;
  Bytes payload;
};

// The TCP bytes of a segment from `from` to `to` with a correct checksum.
inline Bytes Encode(const Segment& s, const IPAddress& from, const IPAddress& to) {
  Stack::TCPSegmentFactory factory(s.sourcePort, s.destinationPort, from, to);
  Stack::Packet packet = PacketOf(s.payload);
  Stack::TCPOptionData options;
  for (std::uint8_t b : s.options) options.append(b);
  while (options.size() % 4) options.append(1);
  factory.push(packet, s.seq, s.ack, s.window, s.flags, options,
               Stack::TCPPayloadSum(s.payload.data(), s.payload.size()));
  return Bytes(packet.data(), packet.data() + packet.size());
}

inline Segment Decode(const Bytes& tcp) {
  const Stack::TCPDecoder d(tcp.data(), tcp.size(), {});
  Segment s;
  s.sourcePort = d.getSourcePort();
  s.destinationPort = d.getDestinationPort();
  s.seq = d.getSequenceNumber();
  s.ack = d.getAcknowledgmentNumber();
  s.flags = d.getFlags();
  s.window = d.getWindow();
  s.options.assign(tcp.begin() + 20, tcp.begin() + static_cast<long>(d.getHeaderLength()));
  s.payload.assign(tcp.begin() + static_cast<long>(d.getHeaderLength()), tcp.end());
  return s;
}

// An application end that sends a count of bytes (byte i = i mod 251) and keeps what it receives.
class TestSocket : public Stack::TCPSocketImpl {
 public:
  explicit TestSocket(std::uint64_t toSend = 0, double rate = 0) : TCPSocketImpl(rate), mToSend(toSend) {}
  std::uint64_t do_size(Stack::Internal) const override { return mToSend - std::uint64_t(mBytesRead); }
  std::size_t do_read(Stack::Internal, std::uint8_t* buffer, std::size_t length, TimePoint, std::uint32_t& sum,
                      bool) override {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, do_size(Stack::Internal())));
    for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<std::uint8_t>((std::uint64_t(mBytesRead) + i) % 251);
    sum = Stack::TCPPayloadSum(buffer, n, sum);
    return n;
  }
  void do_write(Stack::Internal, const std::uint8_t* data, std::size_t length, TimePoint) override {
    mReceived.insert(mReceived.end(), data, data + length);
  }
  TimePoint clockNow() const override { return mClock ? *mClock : TCPSocketImpl::clockNow(); }

  std::uint64_t mToSend;
  Bytes mReceived;
  const TimePoint* mClock = nullptr;
};

class RecordingServer : public Stack::TCPServerSocket {
 public:
  using TCPServerSocket::TCPServerSocket;
  void onSessionCreated(Stack::Internal, std::shared_ptr<Stack::TCPSession> session,
                        const Stack::TCPDecoder& syn) override {
    mSessions.push_back(session);
    mStateAtCreation.push_back(session->getConnectionState());
    mSynFlags.push_back(syn.getFlags());
  }
  std::vector<std::shared_ptr<Stack::TCPSession>> mSessions;
  std::vector<Stack::TCPConnectionState> mStateAtCreation;
  std::vector<std::uint8_t> mSynFlags;
};

// A port's stack with TCP over IPv4 at 10.0.0.1; the peer 10.0.0.2 is played by the test.
class TCPTestBed : public StackTestBed {
 public:
  static constexpr std::uint16_t kPeerPort = 40000;

  TCPTestBed() : StackTestBed(false) {
    run([&](Stack::Internal in) {
      mTCP = std::make_shared<Stack::TCPProtocol>(in, *mIPv4);
      mIPv4->registerProtocol(in, Stack::IPProtNum::TCP, *mTCP);
      add<Stack::IPv4Protocol>(mTCP, 6);
    });
  }
  ~TCPTestBed() {
    run([&](Stack::Internal in) {
      for (auto& s : mSockets)
        if (s.first) s.first->setDataSource(in, nullptr);
      mTCP->do_finalize(in);
      if (mServer) mServer->unbind(in);
      mSockets.clear();
      mTCP.reset();
    });
  }

  // Delivers one segment from the peer (port kPeerPort unless given), received at `time`.
  void fromPeer(Stack::Internal in, Segment s, Stack::ReceivedBytes::TimePoint time = kReceiveTime) {
    if (s.sourcePort == 0) s.sourcePort = kPeerPort;
    receiveIPv4(in, Datagram(kPeerIP, kLocalIP, 6, Encode(s, kPeerIP, kLocalIP)), kPeerMAC, time);
  }
  void fromPeerRaw(Stack::Internal in, const Bytes& tcp) { receiveIPv4(in, Datagram(kPeerIP, kLocalIP, 6, tcp)); }

  // The TCP segments sent so far (frames of other protocols left out), then forgotten.
  std::vector<Segment> takeSent() {
    std::vector<Segment> out;
    for (const Bytes& f : sent())
      if (f.size() >= 54 && Read16(f, 12) == 0x0800 && f[23] == 6) out.push_back(Decode(Bytes(f.begin() + 34, f.end())));
    clearSent();
    return out;
  }

  // A listener on the port with the options.
  RecordingServer& listen(Stack::Internal in, Stack::TCPOptions options) {
    mServer = std::make_unique<RecordingServer>(in, *mTCP);
    mServer->bind(in, options);
    return *mServer;
  }

  // A client session to the peer, created without address resolution, not yet opened.
  Stack::TCP::TCPSessionImpl& client(Stack::Internal in, Stack::TCPOptions options) {
    if (options.mLocalPort == 0) options.mLocalPort = 1234;
    Stack::IPv4Session& lower = Stack::OpenIPv4SessionWithMAC(in, *mIPv4, Stack::IPProtNum::TCP, kPeerIP, 0, kPeerMAC);
    Stack::TCPSessionConfig config;
    config.mRole = Stack::TCPRole::Client;
    config.mRemoteAddress = kPeerIP;
    config.mRemotePort = kPeerPort;
    config.mLocalAddress = kLocalIP;
    config.mTCPOptions = options;
    auto session = std::make_shared<Stack::TCP::TCPSessionImpl>(in, *mTCP, lower, config);
    mTCP->addSession(in, config.getSessionKey(), session);
    return *session;
  }

  // Opens a client and completes its handshake with the peer's ISN; the peer's SYN-ACK
  // carries the options given (none: MSS 1460, SACK-permitted, no scaling).
  Stack::TCP::TCPSessionImpl& established(Stack::Internal in, Stack::TCPOptions options, std::uint32_t peerIsn = 5000,
                                          Bytes synOptions = {2, 4, 5, 0xb4, 4, 2}) {
    Stack::TCP::TCPSessionImpl& s = client(in, options);
    s.open(in, [](Stack::Internal, std::future<Stack::TCPSession&>) {});
    const std::uint32_t iss = s.mControlBlock.mTxInitialSeq;
    Segment synAck;
    synAck.destinationPort = s.mTCPOptions.mLocalPort;
    synAck.seq = peerIsn;
    synAck.ack = iss + 1;
    synAck.flags = Stack::TCPFlagSYN | Stack::TCPFlagACK;
    synAck.options = synOptions;
    fromPeer(in, synAck);
    return s;
  }

  std::shared_ptr<Stack::TCPProtocol> mTCP;
  std::unique_ptr<RecordingServer> mServer;
  std::vector<std::pair<Stack::TCPSession*, std::unique_ptr<TestSocket>>> mSockets;
};

}  // namespace Testing
}  // namespace Calverin
