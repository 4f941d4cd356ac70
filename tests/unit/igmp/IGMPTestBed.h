/*
 * Shared helpers for the IGMP tests. Byte builders make IGMPv1/v2 messages and IGMPv3 queries with
 * a correct checksum. ParseSent reads a sent Ethernet frame back into IPv4 header fields and the
 * IGMP message. IGMPTestBed adds an IGMPProtocol to the IPv4 StackTestBed. Tests build messages
 * here, push them in with receiveIGMP, move time with advance and read what the port sent with
 * sentIGMP, with stack calls going through run.
 */
#pragma once

#include "../ipv4/StackTestBed.h"

#include <Calverin/Stack/ICMPChecksum.h>
#include <Calverin/Stack/IGMPProtocol.h>
#include <Calverin/Stack/IGMPv3MemberSession.h>

#include <ManualMembershipClock.h>

#include <algorithm>
#include <memory>
#include <set>

namespace Calverin {
namespace Testing {

inline const IPv4Address kAllSystems(224, 0, 0, 1);
inline const IPv4Address kQuerier(10, 0, 0, 254);
inline const IPv4Address kGroup(239, 1, 2, 3);
inline const IPv4Address kSourceA(10, 1, 0, 1);
inline const IPv4Address kSourceB(10, 1, 0, 2);
inline const IPv4Address kSourceD(10, 1, 0, 4);

// Sets the checksum of an IGMP message in place and returns it.
inline Bytes WithChecksum(Bytes m) {
  // Zeroing the checksum field first keeps any old value out of the sum; m must hold at least four
  // bytes.
  m[2] = m[3] = 0;
  // The complement of the sum is stored big-endian, so the finished message sums to 0xFFFF.
  const std::uint16_t sum = static_cast<std::uint16_t>(~Stack::CheckSum16(m.data(), m.size()));
  m[2] = static_cast<std::uint8_t>(sum >> 8);
  m[3] = static_cast<std::uint8_t>(sum);
  return m;
}

inline Bytes AddressBytes(const IPv4Address& a) { return Bytes(a.bytes().begin(), a.bytes().end()); }

// An 8-byte IGMPv1/v2 message: type, byte 1, group.
inline Bytes Version12Message(std::uint8_t type, std::uint8_t maxResponse, const IPv4Address& group) {
  Bytes m = {type, maxResponse, 0, 0};
  const Bytes g = AddressBytes(group);
  m.insert(m.end(), g.begin(), g.end());
  return WithChecksum(m);
}

// An IGMPv3 query.
inline Bytes Version3Query(const IPv4Address& group, std::uint8_t maxRespCode = 100, std::uint8_t qrv = 2,
                           std::uint8_t qqic = 125, const std::vector<IPv4Address>& sources = {}) {
  Bytes m = {0x11, maxRespCode, 0, 0};
  const Bytes g = AddressBytes(group);
  m.insert(m.end(), g.begin(), g.end());
  // Only the low three bits of the robustness value are kept, so the other bits of byte 8 stay
  // zero.
  m.push_back(qrv & 0x07);
  m.push_back(qqic);
  // The source count goes big-endian into bytes 10 and 11, and the sources follow in the order
  // given.
  m.push_back(static_cast<std::uint8_t>(sources.size() >> 8));
  m.push_back(static_cast<std::uint8_t>(sources.size()));
  for (const IPv4Address& s : sources) {
    const Bytes b = AddressBytes(s);
    m.insert(m.end(), b.begin(), b.end());
  }
  return WithChecksum(m);
}

// One record of a sent IGMPv3 report.
struct Record {
  std::uint8_t type;
  IPv4Address group;
  // A set, so records compare by which sources they hold, not by order or repeats.
  std::set<IPv4Address> sources;
};

// What the port sent, read back from an Ethernet frame with an IPv4 header and options.
struct SentIGMP {
  MACAddress destinationMAC;
  IPv4Address destination;
  std::uint8_t tos = 0;
  std::uint8_t ttl = 0;
  Bytes options;
  Bytes message;

  std::uint8_t type() const { return message.at(0); }
  IPv4Address group() const { return IPv4Address(message.at(4), message.at(5), message.at(6), message.at(7)); }
  std::vector<Record> records() const {
    std::vector<Record> result;
    std::size_t at = 8;
    // The record count is read from bytes 6 and 7, and the walk starts at byte 8. Each record is
    // an 8-byte header plus 4 bytes for each source counted in its bytes 2 and 3. For example, two
    // one-source records start at 8 and 20.
    for (unsigned r = 0; r < Read16(message, 6); ++r) {
      Record record{message.at(at), IPv4Address(message[at + 4], message[at + 5], message[at + 6], message[at + 7]), {}};
      const unsigned count = Read16(message, at + 2);
      for (unsigned i = 0; i < count; ++i) {
        const std::size_t s = at + 8 + 4 * i;
        record.sources.insert(IPv4Address(message[s], message[s + 1], message[s + 2], message[s + 3]));
      }
      result.push_back(record);
      at += 8 + 4 * count;
    }
    return result;
  }
};

inline SentIGMP ParseSent(const Bytes& frame) {
  SentIGMP s;
  MACAddress::Bytes mac;
  std::copy(frame.begin(), frame.begin() + 6, mac.begin());
  s.destinationMAC = MACAddress(mac);
  const std::size_t ip = 14;
  // The low nibble of the first IPv4 byte is the header length in 32-bit words. 5 gives 20 bytes
  // and no options; 6 gives 24 bytes with 4 bytes of options.
  const std::size_t headerLength = (frame.at(ip) & 0x0f) * 4u;
  s.tos = frame[ip + 1];
  s.ttl = frame[ip + 8];
  s.destination = IPv4Address(frame[ip + 16], frame[ip + 17], frame[ip + 18], frame[ip + 19]);
  s.options.assign(frame.begin() + ip + 20, frame.begin() + ip + headerLength);
  // Everything after the IPv4 header up to the end of the frame is taken as the IGMP message.
  s.message.assign(frame.begin() + ip + headerLength, frame.end());
  return s;
}

// The IPv4 bed with the port's IGMP layer on it, whose timers run on a hand-moved clock.
class IGMPTestBed : public StackTestBed {
 public:
  IGMPTestBed() : StackTestBed(false) {
    run([&](Stack::Internal in) {
      mIGMP = std::make_shared<Stack::IGMPProtocol>(in, *mIPv4);
      // IGMP is registered under IPv4 protocol number 2.
      add<Stack::IPv4Protocol>(mIGMP, 2);
      auto clock = std::make_unique<ManualMembershipClock>();
      // The raw pointer is kept before the clock is moved into the protocol, which holds it from
      // then on; advance uses this pointer.
      mClock = clock.get();
      mIGMP->setClock(in, std::move(clock));
    });
  }
  ~IGMPTestBed() {
    // With the scheduler stopped no run can be made. Otherwise mIGMP is reset inside run, so the
    // protocol is released within the stack's context.
    if (mStack.getScheduler().stopped()) return;
    run([this](Stack::Internal) { mIGMP.reset(); });
  }

  Stack::IGMPProtocol& igmp() { return *mIGMP; }

  // A message from `from` to `to`, received at `time`.
  void receiveIGMP(Stack::Internal in, const Bytes& message, const IPv4Address& to,
                   const IPv4Address& from = kQuerier, Stack::ReceivedBytes::TimePoint time = kReceiveTime) {
    // The message goes into an IPv4 datagram with protocol 2 and an Ethernet frame with EtherType
    // 0x0800. The frame is handed to the Ethernet layer's receive function as if it came off the
    // wire.
    const Bytes frame = Frame(kLocalMAC, kPeerMAC, 0x0800, Datagram(from, to, 2, message));
    const Stack::ReceivedBytes data(frame.data(), frame.size(), time);
    mEthernet->mPopFunction(in, *mL1, data);
  }

  void advance(std::chrono::steady_clock::duration by) {
    run([&](Stack::Internal in) { mClock->advance(in, by); });
  }

  Stack::IGMPv3MemberSession& open(Stack::IGMPVersion version, const IPv4Address& group = kGroup) {
    // The lambda returns a pointer, which is dereferenced once run hands it back.
    return *run([&](Stack::Internal in) { return &Stack::OpenIGMPMemberSession(in, *mIGMP, version, group, false); });
  }

  std::vector<SentIGMP> sentIGMP() {
    std::vector<SentIGMP> result;
    for (const Bytes& frame : sent())
      if (frame.size() > 34 && Read16(frame, 12) == 0x0800 && frame[23] == 2) result.push_back(ParseSent(frame));
    return result;
  }

  Stack::IGMPProtocolStats::Snapshot stats() {
    return run([&](Stack::Internal) { return mIGMP->getSnapshot(); });
  }

  ManualMembershipClock* mClock = nullptr;

 private:
  std::shared_ptr<Stack::IGMPProtocol> mIGMP;
};

}  // namespace Testing
}  // namespace Calverin
