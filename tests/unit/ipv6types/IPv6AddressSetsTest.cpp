#include "IPv6TestPackets.h"
#include "LogCapture.h"

#include <Calverin/Stack/IPv6AddressGroup.h>
#include <Calverin/Stack/IPv6InterfaceAddress.h>
#include <Calverin/Stack/IPv6InterfaceAddresses.h>
#include <Calverin/Stack/IPv6Lifetime.h>
#include <Calverin/Stack/IPv6ProtocolConfig.h>

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;
using std::chrono::nanoseconds;
using std::chrono::seconds;

namespace {

using State = IPv6AddressState;
using Lines = std::vector<std::string>;

const std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
const IPv6Address kAddress = IPv6Address::FromString("2001:db8:1::5");

std::string Text(const IPv6Address& a) {
  std::ostringstream ss;
  ss << a;
  return ss.str();
}

// Each test counts its own lines of the capped kind.
struct FreshLogWindow {
  FreshLogWindow() { IPv6AddressGroup::GetSkippedInvalidLog().reset(); }
};

// A group record made preferred, as duplicate-address detection or autoconfiguration does.
const IPv6InterfaceAddress& InsertPreferred(IPv6AddressGroup& group, const IPv6Address& address,
                                            std::int64_t preferred, std::int64_t valid, IPv6TimePoint now = kT0) {
  const IPv6InterfaceAddress& record = group.insert(address, preferred, valid, now);
  record.mState = State::Preferred;
  return record;
}

}  // namespace

TEST(IPv6LifetimeEnd, WholeSecondsFromNowOrNever) {
  EXPECT_EQ(IPv6LifetimeEnd(kT0, kNever), IPv6Never);
  EXPECT_EQ(IPv6LifetimeEnd(kT0, 0), kT0);
  EXPECT_EQ(IPv6LifetimeEnd(kT0, 10), kT0 + seconds(10));
  EXPECT_EQ(IPv6LifetimeEnd(kT0, 0xffffffff), kT0 + seconds(4294967295));  // an ordinary number
  EXPECT_EQ(IPv6LifetimeEnd(kT0, -5), kT0 - seconds(5));
  EXPECT_EQ(IPv6LifetimeEnd(kT0, kNever - 1), IPv6Never);  // past the clock's range: held at never
  EXPECT_EQ(IPv6LifetimeEnd(kT0, std::numeric_limits<std::int64_t>::min()), IPv6TimePoint::min());
}

// One record at one instant: which state it ends in and which lines say so. An instant equal
// to now has not passed.
TEST(IPv6InterfaceAddress, CheckLifetimes) {
  const std::string a = Text(kAddress);
  const IPv6TimePoint before = kT0 - nanoseconds(1), after = kT0 + nanoseconds(1);
  const struct {
    const char* name;
    State state;
    IPv6TimePoint preferredUntil, validUntil;
    State expected;
    Lines lines;
  } cases[] = {
      {"preferred until now", State::Preferred, kT0, kT0, State::Preferred, {}},
      {"preferred for ever", State::Preferred, IPv6Never, IPv6Never, State::Preferred, {}},
      {"preferred lifetime passed", State::Preferred, before, after, State::Deprecated, {a + " is deprecated"}},
      {"both passed", State::Preferred, before, before, State::Invalid, {a + " is deprecated", a + " is invalid"}},
      {"valid passed, preferred not: valid is not looked at", State::Preferred, after, before, State::Preferred, {}},
      {"deprecated, valid until now", State::Deprecated, before, kT0, State::Deprecated, {}},
      {"deprecated, valid passed", State::Deprecated, before, before, State::Invalid, {a + " is invalid"}},
      {"tentative never ages", State::Tentative, before, before, State::Tentative, {}},
      {"invalid stays", State::Invalid, before, before, State::Invalid, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log(Logging::WARNING);
    const IPv6InterfaceAddress record(kAddress, c.state, c.preferredUntil, c.validUntil);
    record.checkLifetimes(kT0);
    EXPECT_EQ(record.mState, c.expected);
    EXPECT_EQ(log.texts(), c.lines);
    record.checkLifetimes(kT0);  // a second check says nothing more
    EXPECT_EQ(log.texts(), c.lines);
  }
}

// An autoconfigured address with preferred lifetime 0 s and valid lifetime 10 s, read as time
// goes by: deprecated at the first read after its insertion instant, invalid at the first
// read more than 10 s after it, then left out and skipped with its line on every lookup.
TEST(IPv6AddressGroup, AgesLazilyAtEveryRead) {
  FreshLogWindow fresh;
  const std::string a = Text(kAddress);
  IPv6AddressGroup group;
  InsertPreferred(group, kAddress, 0, 10);
  LogCapture log(Logging::WARNING);

  ASSERT_EQ(group.getAddresses(kT0).size(), 1u);
  EXPECT_EQ(group.getAddresses(kT0)[0].mState, State::Preferred);
  EXPECT_TRUE(log.texts().empty());

  ASSERT_NE(group.find(kAddress, kT0 + nanoseconds(1)), nullptr);
  EXPECT_EQ(group.find(kAddress, kT0 + seconds(10))->mState, State::Deprecated);
  EXPECT_EQ(log.texts(), Lines{a + " is deprecated"});

  log.clear();
  EXPECT_TRUE(group.getAddresses(kT0 + seconds(10) + nanoseconds(1)).empty());
  EXPECT_EQ(log.texts(), Lines{a + " is invalid"});
  EXPECT_EQ(group.size(), 1u);  // invalid records stay until removed

  log.clear();
  EXPECT_EQ(group.find(kAddress, kT0 + seconds(11)), nullptr);
  EXPECT_EQ(group.find(A("2001:db8:1::6"), kT0 + seconds(11)), nullptr);
  EXPECT_EQ(log.texts(), Lines(2, "IPv6AddressGroup::find: " + a + " is invalid. Skip it."));

  EXPECT_TRUE(group.remove(kAddress));
  EXPECT_FALSE(group.remove(kAddress));
  EXPECT_TRUE(group.empty());
}

TEST(IPv6AddressGroup, InsertReplacesAndFindWalksInOrder) {
  FreshLogWindow fresh;
  IPv6AddressGroup group;
  const IPv6InterfaceAddress& first = group.insert(kAddress, 3600, 7200, kT0);
  EXPECT_TRUE(first.isTentative());
  EXPECT_EQ(first.mPreferredUntil, kT0 + seconds(3600));
  EXPECT_EQ(first.mValidUntil, kT0 + seconds(7200));
  first.mState = State::Preferred;

  // Again: one record, tentative again, with the new lifetimes.
  const IPv6InterfaceAddress& again = group.insert(kAddress, kNever, kNever, kT0 + seconds(5));
  EXPECT_EQ(group.size(), 1u);
  EXPECT_TRUE(again.isTentative());
  EXPECT_EQ(again.mPreferredUntil, IPv6Never);
  EXPECT_EQ(group.find(kAddress, kT0)->mValidUntil, IPv6Never);

  // A tentative record whose lifetimes ran out while detection ran is listed as tentative,
  // and ages at the first read after it was made preferred.
  const IPv6Address dhcp = A("2001:db8:1::1");
  group.insert(dhcp, 1, 2, kT0);
  LogCapture log(Logging::WARNING);
  const auto listed = group.getAddresses(kT0 + seconds(60));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].mAddress, dhcp);  // ascending
  EXPECT_EQ(listed[0].mState, State::Tentative);
  group.find(dhcp, kT0 + seconds(60))->mState = State::Preferred;
  EXPECT_EQ(group.find(kAddress, kT0 + seconds(60))->mAddress, kAddress);  // the walk passes dhcp first
  EXPECT_EQ(log.texts(), (Lines{Text(dhcp) + " is deprecated", Text(dhcp) + " is invalid",
                                "IPv6AddressGroup::find: " + Text(dhcp) + " is invalid. Skip it."}));
  EXPECT_EQ(group.getAddresses(kT0 + seconds(60)).size(), 1u);
}

// Received packets look addresses up: with an invalid record in the way, a flood of lookups
// logs a bounded number of lines.
TEST(IPv6AddressGroup, SkippedInvalidLinesAreCapped) {
  FreshLogWindow fresh;
  IPv6AddressGroup group;
  InsertPreferred(group, A("2001:db8::1"), 0, 0);
  LogCapture log(Logging::WARNING);
  // The limiter's windows lie on the steady clock: the loop may cross into a second one.
  const auto window = [] { return std::chrono::steady_clock::now().time_since_epoch() / LogLimiter::kWindow; };
  const auto first = window();
  for (int i = 0; i < 10000; ++i) group.find(A("2001:db8::2"), kT0 + seconds(1));
  const auto windows = static_cast<std::size_t>(window() - first + 1);
  EXPECT_GE(log.texts().size(), 2u);  // the two lifetime lines and at least one skip line
  EXPECT_LE(log.texts().size(), 2u + LogLimiter::kBurst * windows);
}

TEST(IPv6InterfaceAddresses, FindGoesLinkLocalManualDHCPStateless) {
  FreshLogWindow fresh;
  const IPv6Address linkLocal = A("fe80::211:22ff:fe33:4455");
  IPv6InterfaceAddresses addresses(linkLocal);
  EXPECT_EQ(addresses.getLinkLocal().mState, State::Preferred);
  EXPECT_EQ(addresses.getLinkLocal().mValidUntil, IPv6Never);
  EXPECT_EQ(addresses.find(linkLocal, kT0), &addresses.getLinkLocal());
  EXPECT_EQ(addresses.find(kAddress, kT0), nullptr);

  addresses.getStateless().insert(kAddress, 200, 300, kT0).mState = State::Preferred;
  addresses.getDHCP().insert(kAddress, 100, 100, kT0).mState = State::Deprecated;
  EXPECT_EQ(addresses.find(kAddress, kT0)->mState, State::Deprecated);  // DHCP before stateless
  const IPv6InterfaceAddress& manual = addresses.insertManual(kAddress, kT0);
  EXPECT_TRUE(manual.isTentative());
  EXPECT_EQ(manual.mPreferredUntil, IPv6Never);
  EXPECT_EQ(manual.mValidUntil, IPv6Never);
  EXPECT_EQ(addresses.find(kAddress, kT0), &manual);  // manual before DHCP
  EXPECT_EQ(addresses.find(kAddress, kT0 + seconds(1000)), &manual);  // manual addresses never age

  addresses.getManual().clear();
  // The DHCP record has turned invalid: the stateless one answers.
  ASSERT_NE(addresses.find(kAddress, kT0 + seconds(101)), nullptr);
  EXPECT_EQ(addresses.find(kAddress, kT0 + seconds(101)), &*addresses.getStateless().getRecords().begin());
  EXPECT_EQ(addresses.getDHCP().getRecords().begin()->mState, State::Invalid);
}

TEST(IPv6InterfaceAddresses, Scopes) {
  const struct {
    const char* address;
    int scope;
  } cases[] = {
      {"ff02::1", 2},    {"ff05::1:3", 5},  {"ff0e::1", 14}, {"ff01::1", 1},    {"ff3f::", 15},
      {"::1", 1},        {"fe80::1", 2},    {"febf::1", 2},  {"fec0::1", 5},    {"feff::1", 5},
      {"fe00::1", 14},   {"fe7f::1", 14},   {"fc00::1", 8},  {"fdff::1", 8},    {"fe40::1", 14},
      {"2001:db8::1", 14}, {"::", 14},      {"::ffff:198.18.0.1", 14},
  };
  for (const auto& c : cases) EXPECT_EQ(IPv6InterfaceAddresses::GetScope(A(c.address)), c.scope) << c.address;
}

TEST(IPv6InterfaceAddresses, CandidateOrder) {
  using Candidate = IPv6InterfaceAddresses::SourceIPCandidate;
  const IPv6Address x = A("2001:db8::1");
  const struct {
    const char* name;
    Candidate better, worse;
  } cases[] = {
      {"reaching the destination's scope beats a nearer smaller scope", {x, 14, 5, true, 0}, {x, 2, 5, false, 128}},
      {"the smaller scope distance", {x, 2, 2, true, 0}, {x, 14, 2, false, 128}},
      {"not deprecated", {x, 14, 14, false, 0}, {x, 14, 14, true, 128}},
      {"the longer common prefix", {x, 14, 14, false, 64}, {x, 14, 14, false, 63}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.better > c.worse);
    EXPECT_FALSE(c.worse > c.better);
  }
  const Candidate same{x, 14, 14, false, 64};
  EXPECT_FALSE(same > same);
}

TEST(IPv6ProtocolConfig, Defaults) {
  const IPv6ProtocolConfig config;
  EXPECT_EQ(config.mHopLimit, 255);
  EXPECT_EQ(config.mBaseReachableTime.count(), 30000);
  EXPECT_GE(config.mReachableTime.count(), 15000);
  EXPECT_LE(config.mReachableTime.count(), 45000);
  EXPECT_EQ(config.mRetransTime.count(), 1000);
  EXPECT_TRUE(config.mDuplicateAddressDetectionEnabled);
  EXPECT_TRUE(config.mAddresses.getManual().empty());
  EXPECT_TRUE(config.mAddresses.getDHCP().empty());
  EXPECT_TRUE(config.mAddresses.getStateless().empty());
  EXPECT_FALSE(config.mManualRouter);

  // Drawn uniformly from half to one and a half times the base, rounded.
  std::int64_t lowest = 45000, highest = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::int64_t drawn = IPv6ProtocolConfig::DrawReachableTime(std::chrono::milliseconds(30000)).count();
    lowest = std::min(lowest, drawn);
    highest = std::max(highest, drawn);
  }
  EXPECT_GE(lowest, 15000);
  EXPECT_LT(lowest, 16000);
  EXPECT_LE(highest, 45000);
  EXPECT_GT(highest, 44000);
  EXPECT_EQ(IPv6ProtocolConfig::DrawReachableTime(std::chrono::milliseconds(0)).count(), 0);
}
