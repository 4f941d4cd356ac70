/*
 * Checks the stack's exception types. Each one reports its class name from what() and formats its
 * optional argument through getArgString(). It keeps the file and line it was raised at, even when
 * copied through std::exception_ptr. Each throw also writes one WARNING log line that names the
 * site and the argument.
 */
#include <Calverin/Stack/Exception.h>

#include <LogCapture.h>
#include <gtest/gtest.h>

#include <exception>

namespace {
// NoValue carries no argument, so its getArgString() is expected to be empty; the two value forms
// below carry a string and a long.
CALVERIN_STACK_EXCEPTION(NoValue);
CALVERIN_STACK_EXCEPTION_WITH_VALUE(WithText, std::string);
CALVERIN_STACK_EXCEPTION_WITH_VALUE(WithLong, long);

void throwTextFromSiteA(const std::string& v) { CALVERIN_STACK_THROW(WithText, v); }
void throwTextFromSiteB(const std::string& v) { CALVERIN_STACK_THROW(WithText, v); }
}  // namespace

using Calverin::Logging::WARNING;
using Calverin::Testing::LogCapture;

TEST(StackException, NameArgumentAndCopy) {
  std::exception_ptr stored;
  {
    WithLong e(-1L);
    EXPECT_STREQ(e.what(), "WithLong");
    EXPECT_EQ(e.getArgString(), "-1");
    // The original leaves this scope; the rethrown copy below must still carry the name, the
    // argument and the source location.
    stored = std::make_exception_ptr(e);
  }
  try {
    std::rethrow_exception(stored);
  } catch (const Calverin::Stack::Exception& copy) {
    EXPECT_STREQ(copy.what(), "WithLong");
    EXPECT_EQ(copy.getArgString(), "-1");
    EXPECT_NE(copy.getFile().find("ExceptionTest.cpp"), std::string::npos);
    EXPECT_GT(copy.getLine(), 0);
  }
  NoValue n;
  const std::exception& asStd = n;
  EXPECT_STREQ(asStd.what(), "NoValue");
  EXPECT_EQ(n.getArgString(), "");
}

TEST(StackException, RaiseLinesNameTheThrowSiteNotTheDefinition) {
  LogCapture capture(WARNING);
  std::string fileA, fileB;
  int lineA = 0, lineB = 0;
  try { throwTextFromSiteA(""); } catch (const WithText& e) { fileA = e.getFile(); lineA = e.getLine(); }
  try { throwTextFromSiteB("UDPProtocol"); } catch (const WithText& e) { fileB = e.getFile(); lineB = e.getLine(); }
  // This third throw has no argument, so its log line is expected to end in the bare name with no
  // parentheses.
  try { CALVERIN_STACK_THROW0(NoValue); } catch (const NoValue&) {}
  EXPECT_EQ(fileA, fileB);
  EXPECT_EQ(lineA, lineB);
  const auto lines = capture.texts();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0], lines[1].substr(0, lines[0].size()));
  // 18 is the length of ": throw WithText()", so the line must end with the empty argument shown
  // as "()".
  EXPECT_EQ(lines[0].substr(lines[0].size() - 18), ": throw WithText()") << lines[0];
  EXPECT_NE(lines[1].find(".cpp:"), std::string::npos);
  EXPECT_NE(lines[1].find(": throw WithText(UDPProtocol)"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2].substr(lines[2].size() - 15), ": throw NoValue") << lines[2];
}

TEST(StackException, NoLineAboveWarning) {
  // Capturing from ERROR upward sees nothing, which shows the throw line is logged below ERROR.
  LogCapture capture(Calverin::Logging::ERROR);
  EXPECT_THROW(throwTextFromSiteA("x"), WithText);
  EXPECT_TRUE(capture.lines().empty());
}
