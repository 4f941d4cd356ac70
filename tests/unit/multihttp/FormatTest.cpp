/*
 * Checks the text form of a multi-request flow. A table of locations is fed to
 * HTTPMultiRequestURL::tryParseFromString, and HTTPMultiRequestParams::getRequestLocation output
 * is checked both as literal strings and by reading it back through that parser.
 * HTTPMultiSession::GenerateHeader and AnswerHeader are checked as exact strings. The payload
 * table sSendData is checked for an even and scrambled spread of byte values.
 */
#include "Applications/HTTP/HTTPMultiRequestParams.h"
#include "Applications/HTTP/HTTPMultiRequestURL.h"
#include "Applications/HTTP/HTTPMultiSession.h"

#include <Calverin/IPAddress.h>

#include <gtest/gtest.h>

#include <array>
#include <limits>

using namespace Calverin;
using namespace Calverin::Stack;

namespace {

// The table writes an unset optional as -1. No accepted location can yield -1, because negative
// sizes, times and rates are all refused.
constexpr std::int64_t kAbsent = -1;
// Expected for a size of exactly the int64 maximum, and for a time that is infinite or whose
// nanoseconds exceed 64 bits.
constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();

// Time is in nanoseconds and rate uses -1 for unset. The expected values also hold for refused
// locations: parameters read before the bad one stay set, as in "rate=1&speed=2", which leaves
// rate at 1.
struct LocationCase {
  const char* location;
  bool accepted;
  std::int64_t size;
  std::int64_t time;
  double rate;
};

}  // namespace

// Time is given in seconds and stored in nanoseconds, so time=2.5 becomes 2500000000. A repeated
// parameter keeps its last value. The last two rows show that only eight parameters are examined.
// A bad ninth parameter still leaves the location accepted with size 2. The same parameter in
// eighth place refuses it and leaves size at 1.
TEST(MultiRequestLocation, ParsesByTheTable) {
  const LocationCase cases[] = {
      {"/random", true, kAbsent, kAbsent, -1},
      {"/random?", false, kAbsent, kAbsent, -1},
      {"/Random?rate=1", false, kAbsent, kAbsent, -1},
      {"random?rate=1", false, kAbsent, kAbsent, -1},
      {"", false, kAbsent, kAbsent, -1},
      {"/random?rate=1?x", false, kAbsent, kAbsent, -1},
      {"/random?rate=1&time=2&size=3", true, 3, 2000000000, 1},
      {"/random?size=3&size=4", true, 4, kAbsent, -1},
      {"/random?rate=1&speed=2", false, kAbsent, kAbsent, 1},
      {"/random?rate", false, kAbsent, kAbsent, -1},
      {"/random?rate=1=2", false, kAbsent, kAbsent, -1},
      {"/random?size=-5", false, kAbsent, kAbsent, -1},
      {"/random?size=-0", true, 0, kAbsent, -1},
      {"/random?size=+7", true, 7, kAbsent, -1},
      {"/random?size=1.5", false, kAbsent, kAbsent, -1},
      {"/random?size=", false, kAbsent, kAbsent, -1},
      {"/random?size=9223372036854775807", true, kNoLimit, kAbsent, -1},
      {"/random?size=9223372036854775808", false, kAbsent, kAbsent, -1},
      // Digits alone up to 15 and beyond them read alike, leading zeros too.
      {"/random?size=007&rate=0", true, 7, kAbsent, 0},
      {"/random?size=999999999999999&rate=999999999999999", true, 999999999999999, kAbsent, 999999999999999.0},
      {"/random?size=1000000000000000&rate=1000000000000000", true, 1000000000000000, kAbsent, 1e15},
      {"/random?rate=12345678901234567890123", true, kAbsent, kAbsent, 12345678901234567890123.0},
      {"/random?time=1e-3", true, kAbsent, 1000000, -1},
      {"/random?time=2.5", true, kAbsent, 2500000000, -1},
      {"/random?time=30", true, kAbsent, 30000000000, -1},
      {"/random?time=-1", false, kAbsent, kAbsent, -1},
      {"/random?time=1e", false, kAbsent, kAbsent, -1},
      {"/random?time=1e+", false, kAbsent, kAbsent, -1},
      {"/random?time=2x", false, kAbsent, kAbsent, -1},
      // Not a number is refused; infinite or beyond 64 bits of nanoseconds means no limit.
      {"/random?time=nan", false, kAbsent, kAbsent, -1},
      {"/random?time=inf", true, kAbsent, kNoLimit, -1},
      {"/random?time=1e300", true, kAbsent, kNoLimit, -1},
      {"/random?rate=nan", false, kAbsent, kAbsent, -1},
      {"/random?rate=-1", false, kAbsent, kAbsent, -1},
      {"/random?rate=2.5", true, kAbsent, kAbsent, 2.5},
      {"/random?size=10&bogus=1", false, 10, kAbsent, -1},
      {"/random?size=1&size=1&size=1&size=1&size=1&size=1&size=1&size=2&bogus", true, 2, kAbsent, -1},
      {"/random?size=1&size=1&size=1&size=1&size=1&size=1&size=1&bogus&size=2", false, 1, kAbsent, -1},
  };
  for (const LocationCase& c : cases) {
    HTTPMultiRequestURL url;
    url.mRate = 99.0;  // the parse starts from nothing
    EXPECT_EQ(url.tryParseFromString(c.location), c.accepted) << c.location;
    // Mapping an unset optional to kAbsent lets a single comparison cover both "unset" and "set to
    // this value".
    EXPECT_EQ(url.mSize ? *url.mSize : kAbsent, c.size) << c.location;
    EXPECT_EQ(url.mTime ? url.mTime->count() : kAbsent, c.time) << c.location;
    // The comparison is exact even for the 23-digit rate. Both sides are the nearest double to the
    // same decimal literal.
    EXPECT_EQ(url.mRate ? *url.mRate : -1.0, c.rate) << c.location;
  }
}

// Default params write only rate=0, and the fields appear in the order rate, time, size. Time is
// written in seconds with six significant digits. For example, 1234567000000000 ns is 1234567 s,
// written "1.23457e+06", which reads back as 1234570 s.
TEST(MultiRequestLocation, WriterAndParserAgree) {
  HTTPMultiRequestParams params;
  EXPECT_EQ(params.getRequestLocation(), "/random?rate=0");
  params.mTime = 10000000000;
  params.mSize = 1000000;
  EXPECT_EQ(params.getRequestLocation(), "/random?rate=0&time=10&size=1000000");
  params.mRate = 200000;
  params.mTime = 1234567000000000;
  params.mSize = HTTPMultiRequestParams::None;
  EXPECT_EQ(params.getRequestLocation(), "/random?rate=200000&time=1.23457e+06");
  HTTPMultiRequestURL url;
  ASSERT_TRUE(url.tryParseFromString(params.getRequestLocation()));
  EXPECT_EQ(url.mTime->count(), 1234570000000000);
  EXPECT_EQ(*url.mRate, 200000.0);
  EXPECT_FALSE(url.mSize);
  params.mTime = 1000;
  EXPECT_EQ(params.getRequestLocation(), "/random?rate=200000&time=1e-06");
}

TEST(MultiRequestHeader, HoldsTheRequestLineAndHostOnly) {
  EXPECT_EQ(HTTPMultiSession::GenerateHeader(HTTPMethod::GET, "/random?rate=0&size=1000000", IPAddress("10.0.0.2"), 80),
            "GET /random?rate=0&size=1000000 HTTP/1.1\r\nHost: 10.0.0.2:80\r\n\r\n");
  EXPECT_EQ(HTTPMultiSession::GenerateHeader(HTTPMethod::PUT, "/random?rate=0", IPAddress("2001:db8::1"), 8080),
            "PUT /random?rate=0 HTTP/1.1\r\nHost: [" + IPAddress("2001:db8::1").toString() + "]:8080\r\n\r\n");
  EXPECT_EQ(HTTPMultiSession::GenerateHeader(static_cast<HTTPMethod>(7), "/random", IPAddress("10.0.0.2"), 1)
                .substr(0, 14),
            "HTTPMethod(7) ");
  // 67 bytes: what the counters of a flow towards 198.18.0.1:8080 add up to.
  EXPECT_EQ(HTTPMultiSession::GenerateHeader(HTTPMethod::GET, "/random?rate=0&size=1000000", IPAddress("198.18.0.1"),
                                             8080)
                .size(),
            67u);
  EXPECT_EQ(HTTPMultiSession::AnswerHeader(), "HTTP/1.1 200 OK\r\n\r\n");
}

// Every byte is counted, so the table is 256 × 4096 bytes long and each value must appear exactly
// 4096 times.
TEST(MultiRequestPayload, TableHoldsEveryByteValueEquallyOften) {
  std::array<int, 256> counts{};
  for (std::uint8_t b : HTTPMultiSession::sSendData) ++counts[b];
  for (int c : counts) ASSERT_EQ(c, 4096);
  // Shuffled: the identity order would make every flow's payload trivially predictable.
  int inPlace = 0;
  // This counts positions among the first 4096 where the byte equals its index mod 256. A shuffled
  // table averages about 16 such matches, so a limit of 200 leaves a wide margin.
  for (std::size_t i = 0; i < 4096; ++i) inPlace += HTTPMultiSession::sSendData[i] == (i % 256);
  EXPECT_LT(inPlace, 200);
}

// Runs 5 × 6 × 4 combinations. Size and rate must come back exactly; 1 << 40 is exact as a double.
// Time allows a relative error of 1e-5, above the 5e-6 lost when rounding to six digits. It also
// allows 1e-9 s absolute, so that time 0 passes.
TEST(MultiRequestLocation, EveryWrittenLocationReadsBack) {
  const std::int64_t sizes[] = {0, 1, 500, 1000000, HTTPMultiRequestParams::None - 1};
  const std::int64_t times[] = {0, 1, 999999, 1000000000, 1234567000000000, HTTPMultiRequestParams::None - 1};
  const std::int64_t rates[] = {0, 1, 200000, std::int64_t(1) << 40};
  for (std::int64_t size : sizes) {
    for (std::int64_t time : times) {
      for (std::int64_t rate : rates) {
        HTTPMultiRequestParams p;
        p.mSize = size;
        p.mTime = time;
        p.mRate = rate;
        HTTPMultiRequestURL url;
        const std::string location = p.getRequestLocation();
        ASSERT_TRUE(url.tryParseFromString(location)) << location;
        EXPECT_EQ(*url.mSize, size) << location;
        EXPECT_EQ(*url.mRate, static_cast<double>(rate)) << location;
        // Six significant digits of seconds.
        const double seconds = static_cast<double>(time) / 1e9;
        EXPECT_NEAR(static_cast<double>(url.mTime->count()) / 1e9, seconds, seconds * 1e-5 + 1e-9) << location;
      }
    }
  }
}
