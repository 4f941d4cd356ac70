/*
 * Checks small stack utilities against fixed expectations: random numbers within bounds and from
 * several threads, type-name demangling, fixed-width hex text, duration texts, wall-clock reads
 * and the leak checker's reports. The empty namespaced types declared first exist only for their
 * type names or instance counts. Both leak checker tests use one process-wide checker, so the
 * first settles earlier changes with a report before asserting on the next one.
 */
#include <Calverin/Stack/CountedObject.h>
#include <Calverin/Stack/Demangle.h>
#include <Calverin/Stack/Duration.h>
#include <Calverin/Stack/HexString.h>
#include <Calverin/Stack/LeakChecker.h>
#include <Calverin/Stack/Random.h>

#include <LogCapture.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Calverin {
namespace Stack {
namespace DHCP {
template <int N>
struct event {};
}  // namespace DHCP
namespace TCP {
struct SendSynAck {};
}  // namespace TCP
// A nested type whose full name holds "Stack::" in the middle, for the plain-text removal case in
// the Demangle test.
struct ProtocolStack {
  struct Impl {};
};
}  // namespace Stack
}  // namespace Calverin

namespace leaktest {
// Deriving from CountedObject with itself as argument gives each class its own counter, sCounter,
// which the leak checker reports.
struct Tracked : Calverin::Stack::CountedObject<Tracked> {};
struct Untouched : Calverin::Stack::CountedObject<Untouched> {};
}  // namespace leaktest

namespace {
struct LocalType {};
}  // namespace

using namespace Calverin::Stack;
using Calverin::Testing::LogCapture;

TEST(Random, BoundsAreIncludedAndRespected) {
  // Equal bounds leave one possible value, which shows the integer bounds are inclusive.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(GetRandomNumber(5, 5), 5);
  std::set<unsigned> seen;
  // Both ends of a two-value range must appear within 1000 draws.
  for (int i = 0; i < 1000; ++i) seen.insert(GetRandomNumber(0u, 1u));
  EXPECT_EQ(seen, (std::set<unsigned>{0u, 1u}));
  for (int i = 0; i < 1000; ++i) {
    const long l = GetRandomNumber(-3L, 3L);
    EXPECT_GE(l, -3L);
    EXPECT_LE(l, 3L);
    const unsigned long ul = GetRandomNumber(10UL, 0xffffffffffffUL);
    EXPECT_GE(ul, 10UL);
    EXPECT_LE(ul, 0xffffffffffffUL);
    const double d = GetRandomNumber(0.0, 1.0);
    EXPECT_GE(d, 0.0);
    // For doubles the upper bound is exclusive, unlike the integer overloads, yet equal bounds
    // still return that value.
    EXPECT_LT(d, 1.0);
  }
  EXPECT_EQ(GetRandomNumber(2.5, 2.5), 2.5);
}

// Each of four threads writes only its own set, and 2000 draws from 0 to 9 must reach all ten
// values in every set.
TEST(Random, SafeFromManyThreads) {
  std::vector<std::thread> threads;
  std::vector<std::set<int>> seen(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &seen] {
      for (int i = 0; i < 2000; ++i) seen[t].insert(GetRandomNumber(0, 9));
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& s : seen) EXPECT_EQ(s.size(), 10u);
}

TEST(Demangle, NamesWithAndWithoutNamespaces) {
  const char* event = typeid(DHCP::event<0>).name();
  // Without namespaces, Calverin:: and Stack:: are removed while DHCP:: stays, and TCP:: is
  // removed below.
  EXPECT_EQ(Demangle(event, WithNamespaces), "Calverin::Stack::DHCP::event<0>");
  EXPECT_EQ(Demangle(event, WithoutNamespaces), "DHCP::event<0>");
  // Plain text removal, also inside longer names.
  EXPECT_EQ(Demangle(typeid(ProtocolStack::Impl).name(), WithoutNamespaces), "ProtocolImpl");
  EXPECT_EQ(Demangle(typeid(LocalType).name(), WithoutNamespaces), "LocalType");
  EXPECT_EQ(GetTypeNameWithoutNamespaces<TCP::SendSynAck>(), "SendSynAck");
  // Equal addresses show each call returns a reference to the same stored string for a type.
  EXPECT_EQ(&GetTypeNameWithoutNamespaces<TCP::SendSynAck>(), &GetTypeNameWithoutNamespaces<TCP::SendSynAck>());
  EXPECT_EQ(GetTypeName<TCP::SendSynAck>(), "Calverin::Stack::TCP::SendSynAck");
}

TEST(Demangle, InvalidNameThrows) {
  try {
    Demangle("xyz(", WithNamespaces);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("not a valid name"), std::string::npos) << e.what();
  }
}

TEST(HexString, FixedWidthAndByteRanges) {
  // Integers print two lower-case hex digits per byte of their type, zero-padded, so a uint64_t of
  // 1 gives sixteen digits.
  EXPECT_EQ(ToHexString(std::uint16_t(0x00ff)), "00ff");
  EXPECT_EQ(ToHexString(std::uint8_t(0x0a)), "0a");
  EXPECT_EQ(ToHexString(std::uint32_t(0xDEADBEEF)), "deadbeef");
  EXPECT_EQ(ToHexString(std::uint64_t(1)), "0000000000000001");
  const std::uint8_t bytes[] = {0x01, 0xab, 0xff};
  EXPECT_EQ(ToHexString(bytes, 3), "01abff");
  EXPECT_EQ(ToHexString(bytes, bytes + 3), "01abff");
  EXPECT_EQ(ToHexString(bytes, std::size_t(0)), "");
  EXPECT_EQ(ToHexString(bytes, bytes), "");
}

TEST(Duration, ShortTexts) {
  using namespace std::chrono;
  struct Case {
    std::string text;
    std::string expected;
  };
  // The cases expect nanoseconds and microseconds to stay in their unit up to 10000 and
  // milliseconds up to 1000, one more moving to the next unit with truncation (10001 ns is 10us);
  // a negative count is not scaled.
  const Case cases[] = {
      {ToString(nanoseconds(10000)), "10000ns"},   {ToString(nanoseconds(10001)), "10us"},
      {ToString(nanoseconds(123456789)), "123ms"}, {ToString(milliseconds(1000)), "1000ms"},
      {ToString(milliseconds(1001)), "1s"},        {ToString(microseconds(10000)), "10000us"},
      {ToString(seconds(90)), "90s"},              {ToString(nanoseconds(-20000)), "-20000ns"},
      {ToString(nanoseconds(0)), "0ns"},           {ToString(nanoseconds(20000000000)), "20s"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(Duration, StreamedWithUnitNames) {
  using namespace std::chrono;
  auto text = [](auto d) {
    std::ostringstream os;
    os << d;
    return os.str();
  };
  EXPECT_EQ(text(seconds(3)), "3 seconds");
  EXPECT_EQ(text(hours(1)), "1 hours");
  EXPECT_EQ(text(nanoseconds(-5)), "-5 nanoseconds");
  EXPECT_EQ(text(microseconds(7)), "7 microseconds");
  EXPECT_EQ(text(milliseconds(8)), "8 milliseconds");
  EXPECT_EQ(text(minutes(2)), "2 minutes");
}

TEST(Duration, SystemTimeReadsTheWallClock) {
  using namespace std::chrono;
  // The two system_clock reads bracket both GetSystemTime calls, and the microsecond bounds divide
  // those readings by 1000.
  const auto before = duration_cast<nanoseconds>(system_clock::now().time_since_epoch());
  nanoseconds ns;
  microseconds us;
  GetSystemTime(ns);
  GetSystemTime(us);
  const auto after = duration_cast<nanoseconds>(system_clock::now().time_since_epoch());
  EXPECT_LE(before, ns);
  EXPECT_LE(ns, after);
  EXPECT_LE(before.count() / 1000, us.count());
  EXPECT_LE(us.count(), after.count() / 1000);
}

// A report lists every class with live instances once any count changed since the previous report,
// and nothing otherwise; a class down to zero is left out.
TEST(LeakChecker, ReportsLiveClassesOnlyAfterAChange) {
  LogCapture capture(Calverin::Logging::TRACE);
  LeakChecker::Get().report();  // settle whatever changed before this test
  capture.clear();
  LeakChecker::Get().report();
  EXPECT_TRUE(capture.lines().empty());

  leaktest::Untouched untouched;
  {
    std::vector<leaktest::Tracked> tracked(3);
    capture.clear();
    LeakChecker::Get().report();
    EXPECT_TRUE(capture.contains("*** LeakChecker: leaktest::Tracked: 3 instances in memory"));
    EXPECT_TRUE(capture.contains("*** LeakChecker: leaktest::Untouched: 1 instances in memory"));
    for (const auto& line : capture.lines()) EXPECT_EQ(line.first, Calverin::Logging::CRITICAL);
    capture.clear();
    LeakChecker::Get().report();
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(leaktest::Tracked::sCounter.getCount(), 3);
  }
  EXPECT_EQ(leaktest::Tracked::sCounter.getCount(), 0);
  capture.clear();
  LeakChecker::Get().report();
  EXPECT_FALSE(capture.containsSubstring("leaktest::Tracked"));
  EXPECT_TRUE(capture.contains("*** LeakChecker: leaktest::Untouched: 1 instances in memory"));
}

TEST(LeakChecker, NoLinesAboveCritical) {
  leaktest::Tracked one;
  // A threshold one above CRITICAL must record no report line.
  LogCapture capture(static_cast<Calverin::Logging::LogLevel>(Calverin::Logging::CRITICAL + 1));
  LeakChecker::Get().report();
  EXPECT_TRUE(capture.lines().empty());
}
