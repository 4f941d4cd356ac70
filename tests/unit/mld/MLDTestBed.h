/*
 * Shared fixtures for the MLD tests: fixed addresses, builders for MLD message bodies, a reader
 * that parses sent Ethernet frames back into MLD fields and records, and a test bed whose MLD
 * layer runs on a manually advanced clock. Tests feed crafted messages in through receiveMLD, move
 * time with advance, and inspect what the port sent through sentMLD.
 */
#pragma once

#include "../ipv6/IPv6TestBed.h"

#include <Calverin/Stack/MLDMulticastListenerSession.h>
#include <Calverin/Stack/ICMPv6Checksum.h>
#include <Calverin/Stack/MLDProtocol.h>

#include <ManualMembershipClock.h>

#include <set>

namespace Calverin {
namespace Testing {

inline const IPv6Address kQuerier = IPv6Address::FromString("fe80::b");
inline const IPv6Address kGroup = IPv6Address::FromString("ff05::1:3");
inline const IPv6Address kS1 = IPv6Address::FromString("2001:db8::1");
inline const IPv6Address kS2 = IPv6Address::FromString("2001:db8::2");
inline const IPv6Address kS3 = IPv6Address::FromString("2001:db8::3");
inline const IPv6Address kAllRouters = IPv6Address::FromString("ff02::2");
inline const IPv6Address kAllMLDv2Routers = IPv6Address::FromString("ff02::16");
// The hop-by-hop header in front of every MLD message: Router Alert 0, then PadN.
inline const Bytes kRouterAlertHeader = {0x3a, 0x00, 0x05, 0x02, 0x00, 0x00, 0x01, 0x00};

inline Bytes AddressBytes(const IPv6Address& a) { return Bytes(a.bytes().begin(), a.bytes().end()); }

// The body of an MLDv1 message (behind type, code and checksum).
inline Bytes Version1Body(std::uint16_t delay, const IPv6Address& address) {
  // Delay big-endian, two reserved zero bytes, then the 16-byte address: 20 bytes.
  return Concat({{std::uint8_t(delay >> 8), std::uint8_t(delay), 0, 0}, AddressBytes(address)});
}

inline Bytes Version2QueryBody(const IPv6Address& address, std::uint16_t code = 1000, std::uint8_t qrv = 2,
                               const std::vector<IPv6Address>& sources = {}) {
  // qrv & 7 keeps only the low three bits, leaving the S flag clear; 125 is the next byte, and the
  // source count is written big-endian after it.
  Bytes b = Concat({{std::uint8_t(code >> 8), std::uint8_t(code), 0, 0}, AddressBytes(address),
                    {std::uint8_t(qrv & 7), 125, std::uint8_t(sources.size() >> 8), std::uint8_t(sources.size())}});
  for (const IPv6Address& s : sources) b = Concat({b, AddressBytes(s)});
  return b;
}

struct SentRecord {
  std::uint8_t type;
  IPv6Address address;
  std::vector<IPv6Address> sources;  // in wire order
};

// An MLD message the port sent, read back from its frame.
struct SentMLD {
  // A whole Ethernet frame: 14 bytes of Ethernet header, then the 40-byte IPv6 header, so IPv6
  // fields sit at 14 plus their offset: hop limit at 21, source at 22, destination at 38.
  Bytes frame;

  IPv6Address source() const { return AddressAt(22); }
  IPv6Address destination() const { return AddressAt(38); }
  std::uint8_t hopLimit() const { return frame.at(21); }
  // The 8-byte hop-by-hop header starts at 14 + 40 = 54, and the MLD message at 62.
  Bytes hopByHop() const { return Bytes(frame.begin() + 54, frame.begin() + 62); }
  Bytes message() const { return Bytes(frame.begin() + 62, frame.end()); }
  std::uint8_t type() const { return frame.at(62); }
  // Type, code, checksum, delay and reserved take 8 bytes, so the address starts at 62 + 8 = 70.
  IPv6Address address() const { return AddressAt(70); }  // MLDv1 messages
  bool checksumVerifies() const {
    const Bytes m = message();
    // Summing the message with its pseudo-header gives 0xffff only when the stored checksum is
    // right.
    return Stack::SumICMPv6(source(), destination(), m.data(), m.size()) == 0xffff;
  }
  std::vector<SentRecord> records() const {
    std::vector<SentRecord> result;
    const Bytes m = message();
    // The record count is in message bytes 6 and 7, and records start at 8. Each has its type at
    // 0, source count at 2 and 3, address at 4 and sources from 20; the next begins 20 + 16 ×
    // count later, e.g. 52 bytes on for two sources.
    std::size_t at = 8;
    for (unsigned r = 0; r < unsigned(m.at(6) << 8 | m.at(7)); ++r) {
      SentRecord record{m.at(at), Address(m, at + 4), {}};
      const unsigned count = unsigned(m.at(at + 2) << 8 | m.at(at + 3));
      for (unsigned i = 0; i < count; ++i) record.sources.push_back(Address(m, at + 20 + 16 * i));
      result.push_back(record);
      at += 20 + 16 * count;
    }
    return result;
  }

  static IPv6Address Address(const Bytes& b, std::size_t at) {
    IPv6Address::Bytes a;
    std::copy(b.begin() + at, b.begin() + at + 16, a.begin());
    return IPv6Address(a);
  }
  IPv6Address AddressAt(std::size_t at) const { return Address(frame, at); }
};

// The IPv6 bed with its MLD layer's timers on a hand-moved clock.
class MLDTestBed : public IPv6TestBed {
 public:
  // The clock is made inside run and moved into the MLD layer by setClock; mClock keeps a
  // non-owning pointer to it for advance.
  MLDTestBed() {
    run([&](Stack::Internal in) {
      auto clock = std::make_unique<ManualMembershipClock>();
      mClock = clock.get();
      mld().setClock(in, std::move(clock));
    });
  }

  Stack::MLDProtocol& mld() { return mIPv6->getMLD(Stack::Internal()); }

  // Opens the session inside run and returns a reference to it, passing the final false flag as
  // is.
  Stack::MLDMulticastListenerSession& open(Stack::MLDVersion version, const IPv6Address& address = kGroup) {
    return *run([&](Stack::Internal in) {
      return &Stack::OpenMLDMulticastListenerSession(in, mld(), version, address, false);
    });
  }

  // An MLD message of the type with the body, from `from` to `to` with the Router Alert header.
  void receiveMLD(std::uint8_t type, const Bytes& body, const IPv6Address& to, const IPv6Address& from = kQuerier) {
    // Checksummed with from and to as pseudo-header, placed behind the Router Alert header, and
    // delivered from kNeighborMAC to the multicast MAC derived from `to`.
    const Bytes message = ICMPv6Message(type, body, from, to);
    const Bytes packet = IPv6Packet(0, Concat({kRouterAlertHeader, message}), 0, 0, 1, from, to);
    run([&](Stack::Internal in) { receiveIPv6(in, packet, kNeighborMAC, Stack::MulticastMAC(to)); });
  }

  void advance(std::chrono::steady_clock::duration by) {
    run([&](Stack::Internal in) { mClock->advance(in, by); });
  }

  // Every MLD message sent so far (other ICMPv6 of the IPv6 layer's own is skipped).
  std::vector<SentMLD> sentMLD() {
    std::vector<SentMLD> result;
    // Keeps frames of at least 62 + 24 bytes (the smallest MLD message) with EtherType 0x86dd,
    // IPv6 next header 0 (hop-by-hop) and hop-by-hop next header 58 (ICMPv6).
    for (const Bytes& f : sent())
      if (f.size() >= 62 + 24 && f[12] == 0x86 && f[13] == 0xdd && f[20] == 0 && f[54] == 58) result.push_back({f});
    return result;
  }

  Stack::MLDProtocolStats stats() {
    return run([&](Stack::Internal) { return mld().getSnapshot(); });
  }

  // Null until the constructor runs; the MLD layer owns what it points to.
  ManualMembershipClock* mClock = nullptr;
};

}  // namespace Testing
}  // namespace Calverin
