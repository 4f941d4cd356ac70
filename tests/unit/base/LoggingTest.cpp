/*
 * Tests the logging layer: level names and their exact parse, the process-wide threshold, and
 * LogHelper's delivery of one line per helper. It also covers the syslog priority table and
 * LogText's escaping and cutting of texts for a log line.
 */
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Logging/LogText.h>

#include <LogCapture.h>
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace Calverin::Logging;
using Calverin::Testing::LogCapture;

TEST(LogLevel, NamesPrintAndUnknownValues) {
  EXPECT_STREQ(ToString(TRACE), "TRACE");
  EXPECT_STREQ(ToString(CRITICAL), "CRITICAL");
  // Values outside the enumerators print as UNKNOWN rather than failing, on either side of the
  // range.
  EXPECT_STREQ(ToString(static_cast<LogLevel>(7)), "UNKNOWN");
  EXPECT_STREQ(ToString(static_cast<LogLevel>(-1)), "UNKNOWN");
  std::ostringstream os;
  os << WARNING << "|" << static_cast<LogLevel>(7);
  EXPECT_EQ(os.str(), "WARNING|UNKNOWN");
}

TEST(LogLevel, ParseIsExactAndCaseSensitive) {
  EXPECT_EQ(ParseLogLevel("TRACE"), TRACE);
  EXPECT_EQ(ParseLogLevel("INFO"), INFO);
  EXPECT_EQ(ParseLogLevel("WARNING"), WARNING);
  EXPECT_EQ(ParseLogLevel("ERROR"), ERROR);
  EXPECT_EQ(ParseLogLevel("CRITICAL"), CRITICAL);
  // Only the exact upper-case names parse. Each failure throws std::logic_error whose message is
  // "invalid enumerator: " followed by the text.
  for (const char* bad : {"error", " ERROR", "", "ERROR ", "UNKNOWN"}) {
    try {
      ParseLogLevel(bad);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const std::logic_error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("invalid enumerator: ") + bad);
    }
  }
}

TEST(Logger, ThresholdComparison) {
  // The threshold is process-wide, so it is saved here and restored at the end for the tests that
  // follow.
  const LogLevel previous = Detail::GetTreshold();
  Detail::SetTreshold(WARNING);
  // A level passes when it is at or above the threshold.
  EXPECT_FALSE(Detail::IsAllowed(INFO));
  EXPECT_TRUE(Detail::IsAllowed(WARNING));
  EXPECT_TRUE(Detail::IsAllowed(CRITICAL));
  Detail::SetTreshold(TRACE);
  for (LogLevel l : {TRACE, INFO, WARNING, ERROR, CRITICAL}) EXPECT_TRUE(Detail::IsAllowed(l));
  Detail::SetTreshold(CRITICAL);
  EXPECT_FALSE(Detail::IsAllowed(ERROR));
  EXPECT_TRUE(Detail::IsAllowed(CRITICAL));
  Detail::SetTreshold(previous);
}

TEST(Logger, HelperDeliversWholeLineRegardlessOfThreshold) {
  // A LogHelper sends its line when destroyed, whatever the threshold and even with nothing
  // written. Only FV_LOG checks the threshold, so its INFO line is filtered out.
  LogCapture capture(ERROR);
  { Detail::LogHelper(TRACE).ss() << "value " << 42; }
  { Detail::LogHelper helper(INFO); }
  FV_LOG(INFO) << "filtered";
  FV_LOG(ERROR) << "passes";
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], LogLine(TRACE, "value 42"));
  EXPECT_EQ(lines[1], LogLine(INFO, ""));
  EXPECT_EQ(lines[2], LogLine(ERROR, "passes"));
}

TEST(Logger, NoFlushFunctionDropsSilently) {
  // An empty flush function leaves nowhere to deliver, and logging through a helper or log() must
  // then drop the line without throwing.
  Logger::Instance().setFlushFunction(FlushFunction());
  Detail::LogHelper(CRITICAL).ss() << "nowhere";
  Logger::Instance().log(ERROR, "nowhere either");
  SUCCEED();
}

TEST(Logger, StartsAtWarning) {
  // Every test here restores the threshold it changes, so the initial value is still visible.
  EXPECT_EQ(Logger::Instance().getTreshold(), WARNING);
}

#include <Calverin/Logging/FlushFunctionSyslog.h>

TEST(FlushFunctionSyslog, PriorityTable) {
  // These are the standard syslog severities: informational 6, warning 4, error 3, critical 2.
  // TRACE and any unknown level fall to debug, 7.
  EXPECT_EQ(FlushFunctionSyslog::Priority(INFO), 6);
  EXPECT_EQ(FlushFunctionSyslog::Priority(WARNING), 4);
  EXPECT_EQ(FlushFunctionSyslog::Priority(ERROR), 3);
  EXPECT_EQ(FlushFunctionSyslog::Priority(CRITICAL), 2);
  EXPECT_EQ(FlushFunctionSyslog::Priority(TRACE), 7);
  EXPECT_EQ(FlushFunctionSyslog::Priority(static_cast<LogLevel>(9)), 7);
}

TEST(LogText, EscapesControlBytesAndCutsLongTexts) {
  // Newline, carriage return, tab and backslash get C-style escapes, and other control or
  // non-ASCII bytes become \x with two upper-case hex digits. A logged text therefore cannot begin
  // a line of its own.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text", "plain text"},
      {"a\nINFO: forged", "a\\nINFO: forged"},
      {"\r\t\\", "\\r\\t\\\\"},
      {"\x1b[31mred", "\\x1B[31mred"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\xc3\xa9\x7f", "\\xC3\\xA9\\x7F"},
  };
  for (const auto& c : cases) EXPECT_EQ(LogText(c.first), c.second) << c.second;
  // Cut after 512 bytes of the original, escapes counted as one byte, with the length noted.
  EXPECT_EQ(LogText(std::string(512, 'x')), std::string(512, 'x'));
  // For 70000 NUL bytes, the first 512 are each shown as \x00, and then the original length is
  // noted.
  EXPECT_EQ(LogText(std::string(70000, '\0')), [] {
    std::string shown;
    for (int i = 0; i < 512; ++i) shown += "\\x00";
    return shown + "...(70000 bytes)";
  }());
  // A second argument sets the cut: three bytes of abcdef, then its length of 6.
  EXPECT_EQ(LogText("abcdef", 3), "abc...(6 bytes)");
  // Other values are printed first.
  EXPECT_EQ(LogText(42), "42");
  EXPECT_EQ(LogText("line\nbreak"), "line\\nbreak");
}
