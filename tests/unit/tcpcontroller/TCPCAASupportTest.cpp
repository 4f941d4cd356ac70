/*
 * Checks ConvertCongestionAvoidanceAlgorithm in both directions. Names map to algorithms
 * regardless of letter case, but otherwise must match exactly, and the caller's string is left
 * unchanged. Values 0 to 4 round-trip through their names. The tested unknown names and values
 * throw InvalidCongestionAvoider, and an unknown name also logs exactly one warning.
 */
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/TCPCAASupport.h>

#include <Failures.h>
#include <LogCapture.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace Calverin;
namespace C = Calverin::Communication;
using Algorithm = Stack::TCPCongestionAvoidanceAlgorithm;
using C::TCP::ConvertCongestionAvoidanceAlgorithm;
using Testing::FailureOf;

TEST(TCPCAASupport, NamesConvertBothWaysWhole) {
  const std::vector<std::pair<std::string, Algorithm>> cases = {
      {"none", Algorithm::None},       {"newreno", Algorithm::NewReno},
      {"newreno-with-cubic", Algorithm::NewRenoWithCubic}, {"sack", Algorithm::SACK},
      {"sack-with-cubic", Algorithm::SACKWithCubic},       {"SaCk-With-CUBIC", Algorithm::SACKWithCubic},
      {"NEWRENO", Algorithm::NewReno}};
  for (const auto& c : cases) {
    std::string name = c.first;
    EXPECT_EQ(ConvertCongestionAvoidanceAlgorithm(name), c.second) << c.first;
    EXPECT_EQ(name, c.first) << "the caller's text stays as it was";
  }
  // Each value from 0 to 4 is turned into a name and back and must come back unchanged.
  for (int v = 0; v <= 4; ++v) {
    const auto a = static_cast<Algorithm>(v);
    EXPECT_EQ(ConvertCongestionAvoidanceAlgorithm(ConvertCongestionAvoidanceAlgorithm(a)), a);
  }
}

TEST(TCPCAASupport, UnknownNamesAreRefusedLoweredAndLogged) {
  // The second element is the text the exception must carry: lowered, as "CUBIC" becomes "cubic",
  // but with surrounding spaces kept, so names are not trimmed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {" sack", " sack"}, {"CUBIC", "cubic"}, {"sack-with", "sack-with"}, {"sack ", "sack "}};
  for (const auto& c : cases) {
    // A fresh capture for each case, so the one-line count applies to a single conversion.
    Testing::LogCapture log;
    try {
      ConvertCongestionAvoidanceAlgorithm(c.first);
      ADD_FAILURE() << "accepted " << c.first;
    } catch (const C::InvalidCongestionAvoider& e) {
      EXPECT_EQ(std::get<1>(e.getDetails()), c.second);
      EXPECT_EQ(std::get<0>(e.getDetails()),
                (std::vector<std::string>{"DomainError", "ConfigError", "InvalidCongestionAvoider"}));
    }
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << c.first;
    EXPECT_EQ(lines[0].first, Logging::WARNING);
    // The line must start with the source-location prefix and contain the throw expression with
    // the lowered name.
    EXPECT_EQ(lines[0].second.rfind("./StackControllers/TCPCAASupport:", 0), 0u) << lines[0].second;
    EXPECT_NE(lines[0].second.find(" throw Communication::InvalidCongestionAvoider(" + c.second + ")"),
              std::string::npos)
        << lines[0].second;
  }
}

TEST(TCPCAASupport, UnknownValueIsRefusedWithItsNumber) {
  // Values past the last algorithm are refused with their decimal number as the detail, so 200
  // gives "200".
  EXPECT_EQ(FailureOf<C::InvalidCongestionAvoider>([] { ConvertCongestionAvoidanceAlgorithm(static_cast<Algorithm>(5)); }),
            "5");
  EXPECT_EQ(FailureOf<C::InvalidCongestionAvoider>([] { ConvertCongestionAvoidanceAlgorithm(static_cast<Algorithm>(200)); }),
            "200");
}
