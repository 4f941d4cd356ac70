/*
 * Checks how the HTTP layer formats and parses its text and binary pieces. The tests cover request
 * locations and request headers built from request parameters, the request-line and header
 * parsers, the server's parsing of request URLs into a request kind, a value and a rate, the
 * timestamped body stream written by HTTPStreamWriter and read back by HTTPStreamReader, and how
 * an HTTPSession attaches to and detaches from its TCP connection. Parser failures are identified
 * by the source line that the parser logs, captured through LogCapture.
 */
#include <Calverin/Stack/HTTPRequestParams.h>
#include <Calverin/Stack/HTTPSession.h>
#include <Calverin/Stack/HTTPStreamReader.h>
#include <Calverin/Stack/HTTPStreamWriter.h>
#include <Calverin/Stack/HTTPSupport.h>

#include "TCPTestBed.h"

#include <LogCapture.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {

using Clock = std::chrono::system_clock;

// Fixed ids "srv" and "cli" make every generated location start with "/srv/cli/".
HTTPRequestParams Params(HTTPRequestType type, std::int64_t value, std::int64_t rate, bool latency) {
  HTTPRequestParams p;
  p.requestType = type;
  p.requestValue = value;
  p.rate = rate;
  p.serverId = "srv";
  p.clientId = "cli";
  p.latency = latency;
  return p;
}

// The failing line of a parser, or 0 when it parsed.
int FailingLine(const std::string& text, bool header) {
  LogCapture log(Logging::WARNING);
  try {
    if (header)
      ParseHeader(text.data(), text.data() + text.size());
    else
      ParseInitialRequestLine(text.data(), text.data() + text.size());
    return 0;
  } catch (const HTTPParseError& e) {
    EXPECT_STREQ(e.what(), "HTTPParseError");
    const auto lines = log.texts();
    // Each failure must log exactly one line, starting with "HTTPSupport:"; the number after that
    // 12-character prefix is returned, and stoi stops at the first non-digit.
    EXPECT_EQ(lines.size(), 1u);
    const std::string line = lines.empty() ? "" : lines.back();
    EXPECT_EQ(line.rfind("HTTPSupport:", 0), 0u) << line;
    return std::stoi(line.substr(12));
  }
}

// Keeps every timestamp pair the reader reports, in arrival order, for comparison between reading
// strategies.
struct Recorder : HTTPStreamReaderListener {
  void onTimestampReceived(Internal, Clock::time_point sent, Clock::time_point received) override {
    samples.emplace_back(sent, received);
  }
  std::vector<std::pair<Clock::time_point, Clock::time_point>> samples;
};

}  // namespace

TEST(HTTPFormatTest, RequestLocationsAndHeaders) {
  // A size request gives "<size>?rate=<rate>", even for a rate of 0. A time request gives
  // "time?ns=...&rate=..." and adds "&latency=1" only when latency is on.
  EXPECT_EQ(Params(HTTPRequestType::Size, 1000000, 0, false).getRequestLocation(), "/srv/cli/1000000?rate=0");
  EXPECT_EQ(Params(HTTPRequestType::Time, 2000000000, 1000, true).getRequestLocation(),
            "/srv/cli/time?ns=2000000000&rate=1000&latency=1");
  HTTPRequestParams uri = Params(HTTPRequestType::URI, 0, 5, true);
  uri.location = "/index.html";
  // A URI request returns its location as it is and ignores the rate and latency settings.
  EXPECT_EQ(uri.getRequestLocation(), "/index.html");

  const std::string plain = HTTPSession::GenerateRequestHeader(HTTPMethod::GET, "/KQhttpS1/KQhttpC2/1000?rate=0",
                                                               IPAddress("10.0.0.2"), 80, false);
  EXPECT_EQ(plain, "GET /KQhttpS1/KQhttpC2/1000?rate=0 HTTP/1.1\r\nHost: 10.0.0.2:80\r\n\r\n");
  // 66 bytes: the request line, the Host line and the empty line, each ending in CRLF.
  EXPECT_EQ(plain.size(), 66u);
  // The host as the address prints itself, bytes of one to three digits alike.
  EXPECT_EQ(HTTPSession::GenerateRequestHeader(HTTPMethod::GET, "/", IPAddress("198.255.0.10"), 65535, false),
            "GET / HTTP/1.1\r\nHost: " + IPAddress("198.255.0.10").toString() + ":65535\r\n\r\n");
  // An IPv6 host is printed in brackets; passing true adds the Content-Type line.
  EXPECT_EQ(HTTPSession::GenerateRequestHeader(HTTPMethod::PUT, "/x", IPAddress("2001:db8::1"), 80, true),
            "PUT /x HTTP/1.1\r\nHost: [" + IPAddress("2001:db8::1").toString() +
                "]:80\r\nContent-Type: application/vnd.calverin.tlv\r\n\r\n");
  EXPECT_EQ(HTTPSession::AnswerHeader().size(), 63u);
}

TEST(HTTPFormatTest, RequestLineAndHeaderParsers) {
  // The parser takes a line that still ends in "\r" but without "\n".
  const std::string line = "GET / HTTP/1.1\r";
  const InitialRequestLine parsed = ParseInitialRequestLine(line.data(), line.data() + line.size());
  EXPECT_EQ(parsed.method, HTTPMethod::GET);
  EXPECT_EQ(parsed.uri.str(), "/");
  EXPECT_EQ(parsed.version.str(), "HTTP/1.1");
  // Two spaces in a row give an empty URI, not an error.
  const std::string empty = "PUT  HTTP/1.0\r";
  EXPECT_EQ(ParseInitialRequestLine(empty.data(), empty.data() + empty.size()).uri.str(), "");
  // ParseMethod matches a known method at the start of the range and ignores what follows; "GE" is
  // too short and yields no value.
  EXPECT_EQ(*ParseMethod("GETX", "GETX" + 4), HTTPMethod::GET);
  EXPECT_FALSE(ParseMethod("GE", "GE" + 2));

  struct Case {
    std::string text;
    bool header;
    int line;
  };
  // Each case names the expected number from the logged failure, or 0 when the text parses; only
  // the last case parses.
  const std::vector<Case> cases = {
      {"GET /x", false, 121},        {"DELETE / HTTP/1.1\r", false, 95}, {"GET / x", false, 107},
      {"GET ", false, 121},          {"GET", false, 121},                {" a: b", true, 150},
      {"a b: c", true, 154},         {":a", true, 180},                  {"a::b", true, 190},
      {"Host: 10.0.0.1:80", true, 194}, {"Content-Type: x", true, 0}};
  for (const Case& c : cases) EXPECT_EQ(FailingLine(c.text, c.header), c.line) << c.text;

  const std::string h = "Content-Type: application/x";
  const Header header = ParseHeader(h.data(), h.data() + h.size());
  EXPECT_EQ(header.name, "Content-Type");
  EXPECT_EQ(header.value, "application/x");
  // Blanks after the colon are trimmed, leaving an empty value.
  const std::string blanks = "Name:   ";
  EXPECT_EQ(ParseHeader(blanks.data(), blanks.data() + blanks.size()).value, "");
}

TEST(HTTPFormatTest, LocationsParseToSizeTimeOrFailAtTheirLine) {
  TCPTestBed bed;
  bed.run([&](Internal in) {
    TCPSession& tcp = bed.client(in, TCPOptions());
    // The session is built on a test-bed TCP connection; its arguments match the stats constructor
    // (one-second intervals, six kept) used in the stats tests.
    auto session = std::make_shared<HTTPSession>(in, std::static_pointer_cast<TCPSession>(tcp.shared_from_this()),
                                                 std::chrono::seconds(1), 6);
    struct Case {
      std::string location;
      int line;  // 0: parses
      HTTPRequestType type;
      long value;
      double rate;
    };
    // A rate of -1 means no rate was given; "5e3" parses as a floating-point rate of 5000. With an
    // ns parameter the request is a time request even when the path segment is not "time".
    const std::vector<Case> cases = {
        {"/srv/cli/1000", 0, HTTPRequestType::Size, 1000, -1},
        {"/srv/cli/1000?rate=5e3", 0, HTTPRequestType::Size, 1000, 5000},
        {"/srv/cli/time?ns=5&rate=1", 0, HTTPRequestType::Time, 5, 1},
        {"/srv/cli/abc?ns=7", 0, HTTPRequestType::Time, 7, -1},
        {"/srv/cli/12x?ns=7", 0, HTTPRequestType::Time, 7, -1},
        {"/srv/cli/1?x=1&y", 0, HTTPRequestType::Size, 1, -1},
        {"/srv/cli/1000?ns=5", 703, {}, 0, -1},
        {"/srv/cli/time?rate=1", 739, {}, 0, -1},
        {"/srv/cli/a?b?c", 745, {}, 0, -1},
        {"/srv/cli/abc", 656, {}, 0, -1},
        {"/srv/cli/-5", 656, {}, 0, -1},
        {"/srv/cli/99999999999999999999", 656, {}, 0, -1},
        {"/srv/cli/1?rate=fast", 696, {}, 0, -1},
        {"/srv/cli/1?rate=-1", 696, {}, 0, -1},
        {"/srv/cli/1?rate=nan", 696, {}, 0, -1},
        {"/srv/cli/1?rate=inf", 696, {}, 0, -1},
        {"/srv/cli/time?ns=x", 714, {}, 0, -1},
        {"/srv/cli/1?latency=yes", 728, {}, 0, -1},
    };
    for (const Case& c : cases) {
      LogCapture log(Logging::WARNING);
      // Each case starts from a rate of -1, type URI and value -7, so a parse that leaves outputs
      // untouched fails the checks.
      session->mRate = -1;
      HTTPRequestType type = HTTPRequestType::URI;
      long value = -7;
      try {
        session->parseRequestURL(StringRef{c.location.data(), c.location.data() + c.location.size()}, type, value);
        EXPECT_EQ(c.line, 0) << c.location;
        EXPECT_EQ(type, c.type) << c.location;
        EXPECT_EQ(value, c.value) << c.location;
        EXPECT_EQ(session->mRate, c.rate) << c.location;
      } catch (const HTTPSession::InvalidRequestURI& e) {
        // A failure carries the whole location and logs the throwing source line together with
        // that location.
        EXPECT_EQ(e.getArgString(), c.location);
        EXPECT_TRUE(log.contains("HTTPSession:" + std::to_string(c.line) + ": throw InvalidRequestURI(" +
                                 c.location + ")"))
            << c.location;
      }
    }
    LogCapture log(Logging::WARNING);
    HTTPRequestType type;
    long value;
    const std::string ignored = "/srv/cli/1?x=1&y";
    session->parseRequestURL(StringRef{ignored.data(), ignored.data() + ignored.size()}, type, value);
    EXPECT_TRUE(log.contains("Ignoring param: x=1"));
    // A parameter without "=" is logged with its name on both sides.
    EXPECT_TRUE(log.contains("Ignoring param: y=y"));
    // Releases the session's hold on the test-bed connection before the run ends.
    session->cleanupSession(in);
  });
}

TEST(HTTPFormatTest, WrittenStreamReadsBackInAnyPieces) {
  const Clock::time_point t0 = Clock::time_point(std::chrono::nanoseconds(1700000000123456789));
  HTTPStreamWriter writer;
  // 12000 bytes, written in pieces of 1, 3, 9, 4000, 1000 and 6987 that add up to exactly that.
  std::vector<std::uint8_t> stream(12000);
  // Written in uneven pieces, the clock moving between them.
  std::size_t at = 0;
  for (std::size_t piece : {1u, 3u, 9u, 4000u, 1000u, 6987u}) {
    // Each piece is stamped with t0 plus its offset in microseconds, so later pieces carry later
    // times.
    writer.write_to(stream.data() + at, piece, t0 + std::chrono::microseconds(at));
    at += piece;
  }
  ASSERT_EQ(at, stream.size());
  const std::vector<std::uint8_t> head = {2, 8, 0, 0, 0};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), stream.begin()));
  EXPECT_EQ(stream[13], 1);
  EXPECT_EQ(stream[14], 0x88);
  EXPECT_EQ(stream[15], 0x13);
  // The second element pair starts at offset 5018, one pair length in.
  EXPECT_EQ(stream[5018], 2);

  Recorder whole;
  HTTPStreamReader(whole).read_from(stream.data(), stream.size(), t0);
  Recorder bytewise;
  HTTPStreamReader reader(bytewise);
  for (std::size_t i = 0; i < stream.size(); ++i) reader.read_from(stream.data() + i, 1, t0);
  // 12000 bytes hold two full pairs (10036 bytes) plus 1964 more, which is at least 13, so three
  // samples are read both whole and byte by byte.
  ASSERT_EQ(whole.samples.size(), 3u);
  ASSERT_EQ(bytewise.samples.size(), 3u);
  // The first timestamp is the time given to the first write, which is t0 itself.
  EXPECT_EQ(whole.samples[0].first, t0);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(whole.samples[i].first, bytewise.samples[i].first);
  EXPECT_LE(whole.samples[1].first, whole.samples[2].first);

  // Padding is skipped, unknown types are skipped by their length, a bad timestamp length stops all.
  Recorder other;
  HTTPStreamReader mixed(other);
  const std::vector<std::uint8_t> bytes = {0, 0, 7, 2, 0, 0, 0, 9, 9, 5, 0, 0, 0, 0, 2, 8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                           2, 4, 0, 0, 0, 1, 2, 3, 4, 2, 8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  mixed.read_from(bytes.data(), bytes.size(), t0);
  // Only one timestamp is reported before the error, and hasError stays set afterwards.
  ASSERT_EQ(other.samples.size(), 1u);
  EXPECT_EQ(other.samples[0].first.time_since_epoch(), std::chrono::nanoseconds(1));
  EXPECT_TRUE(mixed.hasError());
}

TEST(HTTPSessionTest, ReleasedSessionLeavesItsConnection) {
  TCPTestBed bed;
  bed.run([&](Internal in) {
    TCP::TCPSessionImpl& tcp = bed.client(in, TCPOptions());
    auto session = std::make_shared<HTTPSession>(in, std::static_pointer_cast<TCPSession>(tcp.shared_from_this()),
                                                 std::chrono::seconds(1), 6);
    // Constructing the session makes it the connection's data source; releasing the last reference
    // clears that link.
    EXPECT_EQ(tcp.mControlBlock.mDataSource, session.get());
    session.reset();
    EXPECT_EQ(tcp.mControlBlock.mDataSource, nullptr);
  });
}
