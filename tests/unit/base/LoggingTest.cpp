#include <Calverin/Logging/LogHelper.h>

#include <LogCapture.h>
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

using namespace Calverin::Logging;
using Calverin::Testing::LogCapture;

TEST(LogLevel, NamesPrintAndUnknownValues) {
  EXPECT_STREQ(ToString(TRACE), "TRACE");
  EXPECT_STREQ(ToString(CRITICAL), "CRITICAL");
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
  const LogLevel previous = Detail::GetTreshold();
  Detail::SetTreshold(WARNING);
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
  EXPECT_EQ(FlushFunctionSyslog::Priority(INFO), 6);
  EXPECT_EQ(FlushFunctionSyslog::Priority(WARNING), 4);
  EXPECT_EQ(FlushFunctionSyslog::Priority(ERROR), 3);
  EXPECT_EQ(FlushFunctionSyslog::Priority(CRITICAL), 2);
  EXPECT_EQ(FlushFunctionSyslog::Priority(TRACE), 7);
  EXPECT_EQ(FlushFunctionSyslog::Priority(static_cast<LogLevel>(9)), 7);
}
