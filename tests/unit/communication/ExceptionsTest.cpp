/*
 * Checks the exception family used by the command layer. Each error carries a list of class names,
 * from its outermost family down to itself, plus a message text, and what() gives the last name.
 * The cases build every kind with and without arguments. Further tests check catching by each base
 * class, rethrowing from a stored exception_ptr, the two-child packed form and the log line the
 * throw macros write. RangedValue and the retransmission policy mapping are covered too, since
 * both refuse bad wire values with InvalidConfig.
 */
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Communication/RangedValue.h>
#include <Calverin/Communication/RetransmissionPolicy.h>
#include <Calverin/RPC/UnknownCommand.h>

#include "LogCapture.h"
#include "TreeText.h"

#include <gtest/gtest.h>

using namespace Calverin;
using namespace Calverin::Communication;

namespace {

// An unscoped enum argument, used to show that it is written as its number ("3") and not by its
// name.
enum Size { Small = 3 };

struct Case {
  const char* label;
  // Held by value as the base type, so each case also shows that the name list and message survive
  // the copy into RPC::Exception.
  RPC::Exception error;
  std::vector<std::string> names;
  std::string message;
};

}  // namespace

TEST(ExceptionFamily, NameListsAndMessages) {
  // Kinds built without arguments, and a null C string, give an empty message. Ints, longs,
  // unsigned values and enums turn into decimal text; for example BadFrameLength(9000L) gives
  // "9000".
  const Case cases[] = {
      {"technical", TechnicalError(), {"TechnicalError"}, ""},
      {"technical null", TechnicalError(static_cast<const char*>(nullptr)), {"TechnicalError"}, ""},
      {"config literal", ConfigError("InvalidSnapshotInterval"), {"DomainError", "ConfigError"},
       "InvalidSnapshotInterval"},
      {"config string", ConfigError(std::string("a b")), {"DomainError", "ConfigError"}, "a b"},
      {"in progress", InProgressError("busy"), {"DomainError", "InProgressError"}, "busy"},
      {"during run", ConfigAttemptedDuringRun(), {"DomainError", "InProgressError", "ConfigAttemptedDuringRun"}, ""},
      {"during run int", ConfigAttemptedDuringRun(4),
       {"DomainError", "InProgressError", "ConfigAttemptedDuringRun"}, "4"},
      {"aborted", TCPConnectionAborted(), {"DomainError", "TCPConnectionAborted"}, ""},
      {"reset", TCPConnectionResetByPeer(), {"DomainError", "TCPConnectionResetByPeer"}, ""},
      {"refused", TCPConnectionRefused(), {"DomainError", "InitializationError", "TCPConnectionRefused"}, ""},
      {"timeout", TCPConnectionTimout(), {"DomainError", "InitializationError", "TCPConnectionTimout"}, ""},
      {"pppoe", PPPoEDiscoveryTimeout(), {"DomainError", "InitializationError", "PPPoEDiscoveryTimeout"}, ""},
      {"frame length", BadFrameLength(9000L), {"DomainError", "ConfigError", "BadFrameLength"}, "9000"},
      {"frame small", FrameTooSmall(59u), {"DomainError", "ConfigError", "FrameTooSmall"}, "59"},
      {"ipv4", BadIPv4Address(std::string("1.2.3")),
       {"DomainError", "ConfigError", "BadIPAddress", "BadIPv4Address"}, "1.2.3"},
      {"ipv6", BadIPv6Address(std::string("::g")),
       {"DomainError", "ConfigError", "BadIPAddress", "BadIPv6Address"}, "::g"},
      {"invalid int", InvalidConfig(-5), {"DomainError", "ConfigError", "InvalidConfig"}, "-5"},
      {"invalid long", InvalidConfig(-7L), {"DomainError", "ConfigError", "InvalidConfig"}, "-7"},
      {"request size enum", InvalidRequestSize(Small), {"DomainError", "ConfigError", "InvalidRequestSize"}, "3"},
      {"vlan", MaxVLANCountExceeded(4), {"DomainError", "ConfigError", "MaxVLANCountExceeded"}, "4"},
      {"ranges", InvalidRangeBoundaries(), {"DomainError", "ConfigError", "InvalidRangeBoundaries"}, ""},
      {"device", DeviceAlreadyLocked(std::string("d1")), {"DomainError", "ConfigError", "DeviceAlreadyLocked"}, "d1"},
      {"unknown command", RPC::UnknownCommand("Stream.start"), {"UnknownCommand"}, "Stream.start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(std::get<0>(c.error.getDetails()), c.names);
    EXPECT_EQ(std::get<1>(c.error.getDetails()), c.message);
    // what() gives the most derived name, the last entry of the list, never the message.
    EXPECT_EQ(std::string(c.error.what()), c.names.back());
  }
}

TEST(ExceptionFamily, CaughtByEveryAncestor) {
  // The probe only selects the caught type through decltype. The lambda answers whether a thrown
  // BadIPv4Address is caught as that type, so true means the type is one of its ancestors.
  auto catches = [](auto probe) {
    try {
      throw BadIPv4Address(std::string("x"));
    } catch (decltype(probe)&) {
      return true;
    } catch (...) {
      return false;
    }
  };
  EXPECT_TRUE(catches(std::exception()));
  EXPECT_TRUE(catches(ConfigError()));
  EXPECT_TRUE(catches(DomainError()));
  EXPECT_TRUE(catches(Communication::Exception()));
  // BadIPv4Address sits under ConfigError and not under InitializationError, so this catch misses.
  EXPECT_FALSE(catches(InitializationError()));
  // UnknownCommand is an RPC error but no Communication error.
  try {
    throw RPC::UnknownCommand("X");
  } catch (const Communication::Exception&) {
    FAIL();
  } catch (const RPC::Exception& e) {
    EXPECT_STREQ(e.what(), "UnknownCommand");
  }
}

TEST(ExceptionFamily, StoredCopiesRethrowTheSameDetails) {
  std::exception_ptr stored;
  {
    ConfigAttemptedDuringRun original(3);
    // make_exception_ptr copies the original, which is destroyed at the closing brace, so the
    // rethrown copy must carry the details itself.
    stored = std::make_exception_ptr(original);
  }
  try {
    std::rethrow_exception(stored);
  } catch (const InProgressError& e) {
    // The three names are DomainError, InProgressError and ConfigAttemptedDuringRun; the integer 3
    // became the message "3".
    EXPECT_EQ(std::get<0>(e.getDetails()).size(), 3u);
    EXPECT_EQ(std::get<1>(e.getDetails()), "3");
  }
}

TEST(ExceptionFamily, PackedFormHasTwoChildren) {
  // The first child is the name list as one STRING element with three values; the second is the
  // empty message.
  EXPECT_EQ(TreeText::Of(RPC::Pack(TCPConnectionRefused().getDetails())),
            "LIST[STRING[\"DomainError\",\"InitializationError\",\"TCPConnectionRefused\"],STRING[\"\"]]");
}

TEST(ExceptionFamily, ThrowWithLogLine) {
  // Captures log lines from WARNING up. Each throw macro writes one line per throw, so exactly two
  // lines are expected.
  Testing::LogCapture log(Logging::WARNING);
  try {
    CALVERIN_COMMUNICATION_THROW(Communication::InvalidConfig, 12);
  } catch (const InvalidConfig& e) {
    EXPECT_EQ(std::get<1>(e.getDetails()), "12");
  }
  try {
    CALVERIN_COMMUNICATION_THROW0(SessionUnavailable);
  } catch (const SessionUnavailable&) {
  }
  const auto lines = log.texts();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("ExceptionsTest.cpp:"), std::string::npos);
  // The line names the source file and the throw written out with its argument.
  EXPECT_NE(lines[0].find(" throw Communication::InvalidConfig(12)"), std::string::npos);
  // 25 is the length of " throw SessionUnavailable" (7 + 18 characters), so a throw without
  // arguments ends the line with just the type.
  EXPECT_EQ(lines[1].substr(lines[1].size() - 25), " throw SessionUnavailable");
}

TEST(RangedValue, RefusesValuesOutsideItsRange) {
  using Count = RangedValue<int, 1, 2147483647>;
  // A default RangedValue starts at its minimum, here 1.
  EXPECT_EQ(Count().get(), 1);
  Count c;
  using RPC::Unpack;  // the RangedValue overload is found next to its type
  Unpack(RPC::Pack(2147483647), c);
  EXPECT_EQ(c.get(), 2147483647);
  try {
    // 0 is below the minimum of 1, so the unpack throws InvalidConfig with the refused value as
    // its text.
    Unpack(RPC::Pack(0), c);
    FAIL();
  } catch (const InvalidConfig& e) {
    EXPECT_EQ(std::get<1>(e.getDetails()), "0");
  }
  // As a command argument: value-initialised at Min, filled by position.
  auto args = RPC::Extract<std::tuple<std::string, Count>>(RPC::Pack(std::make_tuple(std::string("a"), 5)));
  EXPECT_EQ(std::get<1>(args).get(), 5);
}

TEST(RangedValue, CommandFamiliesRefuseZeroAndNegativeDurationsAndRetries) {
  using RPC::Unpack;
  PositiveDuration duration;
  // The largest long is accepted; only zero and negatives are refused, as the loop shows.
  Unpack(RPC::Pack(9223372036854775807L), duration);
  EXPECT_EQ(duration.get(), 9223372036854775807L);
  RetryCount retries;
  for (long refused : {0L, -5L}) {
    try {
      Unpack(RPC::Pack(refused), duration);
      FAIL() << refused;
    } catch (const InvalidConfig& e) {
      EXPECT_EQ(std::get<1>(e.getDetails()), std::to_string(refused));
    }
    // RetryCount is unpacked from an INT32, so the refused values are packed as int here.
    EXPECT_THROW(Unpack(RPC::Pack(static_cast<int>(refused)), retries), InvalidConfig);
  }
  // The unpacking refuses before anything is looked up: the identifier is never read.
  EXPECT_THROW((RPC::Extract<std::tuple<std::string, PositiveDuration>>(
                   RPC::Pack(std::make_tuple(std::string("no such object"), 0L)))),
               InvalidConfig);
  // An INT32 where the duration's INT64 is due is a wire-kind error, not a range one.
  EXPECT_THROW(Unpack(RPC::Pack(5), duration), std::bad_cast);
}

TEST(RetransmissionPolicy, WireValuesMapToTheClientsPolicy) {
  using P4 = DHCPv4::RetransmissionPolicy;
  using P6 = DHCPv6::RetransmissionPolicy;
  // The client's numbers are 1 for Exponential and 0 for Fixed.
  EXPECT_EQ(ToClientPolicy(P4::Exponential), 1);
  EXPECT_EQ(ToClientPolicy(P6::Fixed), 0);
  // Each of these values, forced into the DHCPv4 type, is refused with the text "Unknown Policy".
  for (int wire : {100, 0, 111, 121}) {
    try {
      ToClientPolicy(static_cast<P4>(wire));
      FAIL() << wire;
    } catch (const InvalidConfig& e) {
      EXPECT_EQ(std::get<1>(e.getDetails()), "Unknown Policy");
    }
  }
  // The reverse mapping gives the wire value: client 1 becomes 110 for DHCPv6, and client 0
  // becomes 120 for DHCPv4.
  EXPECT_EQ(static_cast<int>(FromClientPolicy<P6>(1)), 110);
  EXPECT_EQ(static_cast<int>(FromClientPolicy<P4>(0)), 120);
  // On the wire the policy is an INT32, stored without a test for the setter to map.
  P4 unpacked{};
  using RPC::Unpack;
  // Unpack stores the INT32 without any test, so 100, which ToClientPolicy refuses above, comes
  // through; the refusal only happens when the value is mapped.
  Unpack(RPC::Pack(100), unpacked);
  EXPECT_EQ(static_cast<int>(unpacked), 100);
}
