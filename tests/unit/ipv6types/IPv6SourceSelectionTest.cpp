/*
 * Checks source address selection over a port's link-local, DHCP, stateless and manual addresses,
 * taking each record's state and lifetimes at the time of the call and using the on-link prefix
 * list. Also checks the order, printing and valid lengths of IPv6Prefix, and checks
 * IPv6PrefixList: longest-prefix match, purging of expired entries during a match, and the bound
 * on prefixes learnt apart from manual ones. Port builds every record at kT0 and sets its state
 * afterwards.
 */
#include "IPv6TestPackets.h"

#include <Calverin/Stack/IPv6InterfaceAddresses.h>
#include <Calverin/Stack/IPv6Prefix.h>
#include <Calverin/Stack/IPv6PrefixList.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;
using std::chrono::nanoseconds;
using std::chrono::seconds;

namespace {

using State = IPv6AddressState;

// Present on every Port; the expected source whenever no other candidate qualifies.
const IPv6Address kLinkLocal = IPv6Address::FromString("fe80::211:22ff:fe33:4455");

// Lengths outside 1 to 128 abort, as the death test below shows.
IPv6Prefix P(const char* address, unsigned length) { return IPv6Prefix(A(address), static_cast<std::uint8_t>(length)); }

std::string Text(const boost::optional<IPv6Prefix>& prefix) {
  if (!prefix) return "none";
  std::ostringstream ss;
  ss << *prefix;
  return ss.str();
}

// A port's addresses, each group's records given as (address, state, lifetimes in seconds
// from kT0), with the on-link prefixes it has learnt.
struct Port {
  IPv6InterfaceAddresses addresses{kLinkLocal};
  IPv6PrefixList prefixes;

  // The state is written after insertion, overriding whatever state insert gave the record.
  Port& add(IPv6AddressGroup& group, const char* address, State state, std::int64_t preferred = 3600,
            std::int64_t valid = 7200) {
    group.insert(A(address), preferred, valid, kT0).mState = state;
    return *this;
  }
  // A manual address also registers its own prefix as on-link with no expiry.
  Port& manual(const char* address, unsigned prefixLength, State state = State::Preferred) {
    addresses.insertManual(A(address), kT0).mState = state;
    prefixes.set(P(address, prefixLength), IPv6Never);
    return *this;
  }
  Port& dhcp(const char* address, State state = State::Preferred) { return add(addresses.getDHCP(), address, state); }
  Port& stateless(const char* address, State state = State::Preferred) {
    return add(addresses.getStateless(), address, state);
  }
  Port& onLink(const char* address, unsigned length) {
    prefixes.set(P(address, length), IPv6Never);
    return *this;
  }
  IPv6Address select(const char* destination, IPv6TimePoint now = kT0) const {
    return addresses.selectSourceIPImpl(A(destination), prefixes, now);
  }
};

}  // namespace

// Link-scope destinations, including ff02::16, get the link-local address, while site-scope
// ff05::1 takes a global one. A common prefix counts only under an on-link prefix and only up to
// that prefix's length. For 2001:db8::ff, candidate 2001:db8::1 lies only in the /32 and counts 32
// bits, while 2001:db8:0:1::1 shares 63 bits within its /64, so it wins.
TEST(IPv6SourceSelection, Table) {
  const struct {
    const char* name;
    Port port;
    const char* destination;
    IPv6Address expected;
  } cases[] = {
      {"only link-local: a global destination", Port(), "2001:db8::1", kLinkLocal},
      {"only link-local: a site-wide group", Port(), "ff05::1", kLinkLocal},
      {"global: a global destination", Port().stateless("2001:db8:1::5"), "2001:db8:2::1", A("2001:db8:1::5")},
      {"global: a link-local destination", Port().stateless("2001:db8:1::5"), "fe80::9", kLinkLocal},
      {"global: the link-scope group ff02::16", Port().stateless("2001:db8:1::5"), "ff02::16", kLinkLocal},
      {"global: the site-scope group ff05::1", Port().stateless("2001:db8:1::5"), "ff05::1", A("2001:db8:1::5")},
      {"unique local over global for a unique-local destination",
       Port().stateless("2001:db8:1::5").stateless("fd00::5"), "fd00::1", A("fd00::5")},
      {"global over unique local for a global destination", Port().dhcp("fd00::5").stateless("2001:db8:1::5"),
       "2001:db8:9::1", A("2001:db8:1::5")},
      {"preferred over deprecated with a longer common prefix",
       Port().onLink("2001:db8:1::", 64).dhcp("2001:db8:1::5", State::Deprecated).stateless("2001:db8:9::5"),
       "2001:db8:1::9", A("2001:db8:9::5")},
      {"no on-link prefix: common prefix 0, DHCP before stateless",
       Port().dhcp("2001:db8:9::1").stateless("2001:db8:8::1"), "2001:db8:8::2", A("2001:db8:9::1")},
      {"an on-link prefix lets the common prefix count",
       Port().dhcp("2001:db8:9::1").stateless("2001:db8:8::1").onLink("2001:db8:8::", 64), "2001:db8:8::2",
       A("2001:db8:8::1")},
      {"within a group the lower address wins a tie", Port().dhcp("2001:db8:9::2").dhcp("2001:db8:9::1"),
       "2001:db8:7::1", A("2001:db8:9::1")},
      {"a manual address brings its own prefix", Port().dhcp("2001:db8:8::1").manual("2001:db8:7::1", 48),
       "2001:db8:7:1::1", A("2001:db8:7::1")},
      {"the common prefix counts only as far as the candidate's prefix reaches",
       Port().onLink("2001:db8::", 32).onLink("2001:db8:0:1::", 64).dhcp("2001:db8::1").stateless("2001:db8:0:1::1"),
       "2001:db8::ff", A("2001:db8:0:1::1")},
      {"a tentative own address is its own source", Port().manual("2001:db8:7::1", 64, State::Tentative),
       "2001:db8:7::1", A("2001:db8:7::1")},
      {"a deprecated own address is its own source", Port().dhcp("2001:db8:9::1", State::Deprecated),
       "2001:db8:9::1", A("2001:db8:9::1")},
      {"the link-local address is its own source", Port().stateless("2001:db8:1::5"),
       "fe80::211:22ff:fe33:4455", kLinkLocal},
      {"tentative candidates take part", Port().manual("2001:db8:7::1", 64, State::Tentative), "2001:db8:8::1",
       A("2001:db8:7::1")},
      {"an invalid address takes no part", Port().dhcp("2001:db8:9::1", State::Invalid), "2001:db8:9::2",
       kLinkLocal},
      {"an invalid own address is not its own source", Port().dhcp("2001:db8:9::1", State::Invalid),
       "2001:db8:9::1", kLinkLocal},
  };
  for (const auto& c : cases) EXPECT_EQ(c.port.select(c.destination), c.expected) << c.name;
}

// Selection applies the lifetimes at the instant it runs.
TEST(IPv6SourceSelection, AppliesLifetimes) {
  Port port;
  // A second stateless address preferred for 10 s and valid for 20 s; its on-link prefix makes it
  // the first choice at kT0.
  port.stateless("2001:db8:1::5").add(port.addresses.getStateless(), "2001:db8:2::5", State::Preferred, 10, 20);
  port.onLink("2001:db8:2::", 64);
  EXPECT_EQ(port.select("2001:db8:2::9", kT0), A("2001:db8:2::5"));
  // Deprecated: the other global address wins despite the prefix.
  EXPECT_EQ(port.select("2001:db8:2::9", kT0 + seconds(11)), A("2001:db8:1::5"));
  // After 11 s, find reports the record as deprecated.
  EXPECT_EQ(port.addresses.getStateless().find(A("2001:db8:2::5"), kT0 + seconds(11))->mState, State::Deprecated);
  // Invalid: its own address is no longer its own source.
  EXPECT_EQ(port.select("2001:db8:2::5", kT0 + seconds(21)), A("2001:db8:1::5"));
}

TEST(IPv6Prefix, OrderPrintAndLengths) {
  // Ascending means longer prefixes first, then the lower address. The host bits are kept, so
  // 2001:db8::/64 and 2001:db8::1/64 differ.
  const IPv6Prefix ordered[] = {P("2001:db8::1", 128), P("::", 64), P("2001:db8::", 64), P("2001:db8::1", 64),
                                P("fd00::", 8)};
  for (std::size_t i = 0; i < std::size(ordered); ++i)
    for (std::size_t j = 0; j < std::size(ordered); ++j) {
      EXPECT_EQ(ordered[i] < ordered[j], i < j) << i << " " << j;
      EXPECT_EQ(ordered[i] == ordered[j], i == j) << i << " " << j;
    }
  std::ostringstream ss;
  // The address prints as hex groups and the length stays decimal under std::hex.
  ss << std::hex << P("fd00::1", 64);
  EXPECT_EQ(ss.str(), "fd00:0000:0000:0000:0000:0000:0000:0001/64");
  EXPECT_FALSE(IPv6Prefix::IsValidLength(0));
  EXPECT_TRUE(IPv6Prefix::IsValidLength(1));
  EXPECT_TRUE(IPv6Prefix::IsValidLength(128));
  EXPECT_FALSE(IPv6Prefix::IsValidLength(129));
}

TEST(IPv6PrefixDeathTest, LengthOutsideOneTo128IsAProgrammingError) {
  // The pattern is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(
      {
        LogToStandardError();
        P("2001:db8::", 0);
      },
      "IsValidLength\\(inPrefixLength\\)");
  EXPECT_DEATH(
      {
        LogToStandardError();
        P("2001:db8::", 129);
      },
      "IsValidLength\\(inPrefixLength\\)");
}

TEST(IPv6PrefixList, LongestPrefixMatch) {
  IPv6PrefixList list;
  // Entries differ by length or by host bits; all ten are kept apart.
  for (const auto& p : {P("2001:db8::", 32), P("2001:db8:1::", 48), P("2001:db8:1::", 64), P("fd00::1", 64),
                        P("2001:db8:8000::", 33), P("2001:db8:f000::", 36), P("2001:db8:1::abcd", 128),
                        P("8000::", 1), P("2001:db8:2::ff", 64), P("2001:db8:2::1", 64)})
    list.set(p, IPv6Never);
  const struct {
    const char* address;
    const char* expected;
  } cases[] = {
      {"2001:db8:1::1", "2001:0db8:0001:0000:0000:0000:0000:0000/64"},
      {"2001:db8:1:2::1", "2001:0db8:0001:0000:0000:0000:0000:0000/48"},
      {"2001:db8:1::abcd", "2001:0db8:0001:0000:0000:0000:0000:abcd/128"},
      {"2001:db8:9::1", "2001:0db8:0000:0000:0000:0000:0000:0000/32"},
      {"2001:db8:8000::1", "2001:0db8:8000:0000:0000:0000:0000:0000/33"},
      {"2001:db8:efff::1", "2001:0db8:8000:0000:0000:0000:0000:0000/33"},  // 33 bits agree, 36 do not
      {"2001:db8:f000::1", "2001:0db8:f000:0000:0000:0000:0000:0000/36"},
      {"2001:db8:7fff::1", "2001:0db8:0000:0000:0000:0000:0000:0000/32"},
      {"fd00::abcd", "fd00:0000:0000:0000:0000:0000:0000:0001/64"},  // the host bits do not count
      {"fd00:0:0:1::1", "8000:0000:0000:0000:0000:0000:0000:0000/1"},
      {"8000::1", "8000:0000:0000:0000:0000:0000:0000:0000/1"},
      {"ffff::1", "8000:0000:0000:0000:0000:0000:0000:0000/1"},
      {"7fff::1", "none"},
      // Two entries of one length that differ beyond it: the lower address is the match.
      {"2001:db8:2::5", "2001:0db8:0002:0000:0000:0000:0000:0001/64"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(list.performLongestPrefixMatch(A(c.address), kT0)), c.expected) << c.address;
  EXPECT_EQ(list.size(), 10u);

  // A manual address fd00::1/64 alone: fd00::abcd is on the link, fd00:0:0:1::1 is not.
  IPv6PrefixList manual;
  manual.set(P("fd00::1", 64), IPv6Never);
  EXPECT_TRUE(manual.performLongestPrefixMatch(A("fd00::abcd"), kT0));
  EXPECT_FALSE(manual.performLongestPrefixMatch(A("fd00:0:0:1::1"), kT0));
}

TEST(IPv6PrefixList, ExpiredEntriesAreDroppedByTheMatch) {
  IPv6PrefixList list;
  // set replaces the valid-until of a known prefix rather than adding a second entry.
  list.set(P("2001:db8::", 32), kT0 + seconds(100));
  list.set(P("2001:db8:1::", 64), kT0);
  list.set(P("2001:db8:1::", 64), kT0 + seconds(10));  // refreshed: one entry, the new time
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(list.getEntries().at(P("2001:db8:1::", 64)), kT0 + seconds(10));

  // One nanosecond before its valid-until the /64 still matches.
  EXPECT_EQ(Text(list.performLongestPrefixMatch(A("2001:db8:1::1"), kT0 + seconds(10) - nanoseconds(1))),
            "2001:0db8:0001:0000:0000:0000:0000:0000/64");
  // valid-until equal to now: dropped.
  EXPECT_EQ(Text(list.performLongestPrefixMatch(A("2001:db8:1::1"), kT0 + seconds(10))),
            "2001:0db8:0000:0000:0000:0000:0000:0000/32");
  // The expired /64 was removed from the list, not just skipped.
  EXPECT_EQ(list.size(), 1u);
  // Any match purges, whatever address it is asked for.
  EXPECT_EQ(Text(list.performLongestPrefixMatch(A("fd00::1"), kT0 + seconds(100))), "none");
  EXPECT_EQ(list.size(), 0u);
}

// Prefixes taught by routers are bounded apart from those of manual addresses: a new one is
// refused at the bound, a known one is refreshed, expired ones make room, manual ones never count.
TEST(IPv6PrefixList, LearntPrefixesAreBoundedApartFromManualOnes) {
  // learn takes the prefix, its valid-until, the bound on learnt prefixes and the current time;
  // manual fd00::1/64 does not count toward the bound of 2.
  IPv6PrefixList list;
  list.set(P("fd00::1", 64), IPv6Never);
  EXPECT_TRUE(list.learn(P("2001:db8:1::", 64), kT0 + seconds(10), 2, kT0));
  EXPECT_TRUE(list.learn(P("2001:db8:2::", 64), kT0 + seconds(100), 2, kT0));
  EXPECT_FALSE(list.learn(P("2001:db8:3::", 64), kT0 + seconds(100), 2, kT0));
  EXPECT_EQ(list.getEntries().count(P("2001:db8:3::", 64)), 0u);
  // At the bound a known prefix, taught or manual, still takes the new valid-until.
  EXPECT_TRUE(list.learn(P("2001:db8:1::", 64), kT0 + seconds(20), 2, kT0));
  EXPECT_EQ(list.getEntries().at(P("2001:db8:1::", 64)), kT0 + seconds(20));
  // Refreshing the manual prefix through learn leaves the learnt count at 2; set then restores its
  // never-expiring valid-until.
  EXPECT_TRUE(list.learn(P("fd00::1", 64), kT0 + seconds(30), 2, kT0));
  EXPECT_EQ(list.learntCount(), 2u);
  list.set(P("fd00::1", 64), IPv6Never);
  // A manual prefix enters whatever the bound.
  list.set(P("fd00:1::1", 64), IPv6Never);
  EXPECT_EQ(list.size(), 4u);
  // Once 2001:db8:1::/64 has expired, its place is free.
  EXPECT_TRUE(list.learn(P("2001:db8:3::", 64), kT0 + seconds(100), 2, kT0 + seconds(20)));
  EXPECT_EQ(list.getEntries().count(P("2001:db8:1::", 64)), 0u);
  EXPECT_EQ(list.learntCount(), 2u);
  // A taught prefix that a manual address takes over no longer counts.
  list.set(P("2001:db8:2::", 64), IPv6Never);
  EXPECT_EQ(list.learntCount(), 1u);
  EXPECT_TRUE(list.learn(P("2001:db8:4::", 64), kT0 + seconds(100), 2, kT0 + seconds(20)));
  EXPECT_TRUE(list.getEntries().count(P("fd00::1", 64)) && list.getEntries().count(P("fd00:1::1", 64)));
}
