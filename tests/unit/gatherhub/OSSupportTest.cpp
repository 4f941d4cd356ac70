/*
 * Tests the operating-system table. parseOsType maps reported names to OsType, and operator<<
 * gives the display texts. getSupportedOS finds the first row of sSupportedOS matching a type and
 * a reported version and returns a reference into the table; with no match it throws
 * UnsupportedOSException. isSupported answers the same question without throwing.
 */
#include <Calverin/OSSupport.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace Calverin;
using namespace Calverin::OSSupport;

namespace {
std::string display(OsType type) {
  std::ostringstream os;
  os << type;
  return os.str();
}
}  // namespace

TEST(OSSupport, ParseOsTypeTable) {
  // Names match exactly and case-sensitively, trailing spaces included. Every other text gives
  // Other, never NotKnown.
  const struct {
    const char* text;
    OsType type;
  } cases[] = {
      {"iPhone OS", OsType::IOS},   {"iOS", OsType::IOS},         {"android", OsType::Android},
      {"Mac OSX", OsType::MacOS},   {"Linux", OsType::Linux},     {"Windows", OsType::Windows},
      {"ios", OsType::Other},       {"Apple iOS", OsType::Other}, {"Android", OsType::Other},
      {"linux", OsType::Other},     {"iOS ", OsType::Other},      {"", OsType::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(parseOsType(c.text), c.type) << "'" << c.text << "'";
}

TEST(OSSupport, DisplayTexts) {
  EXPECT_EQ(display(OsType::NotKnown), "(OS not known yet)");
  EXPECT_EQ(display(OsType::IOS), "Apple iOS");
  // The Android text keeps its trailing space.
  EXPECT_EQ(display(OsType::Android), "Android ");
  EXPECT_EQ(display(OsType::MacOS), "Apple macOS");
  EXPECT_EQ(display(OsType::Linux), "Linux");
  EXPECT_EQ(display(OsType::Windows), "Microsoft Windows");
  EXPECT_EQ(display(OsType::Other), "Unknown OS");
  // Values outside the enumerators print nothing.
  EXPECT_EQ(display(static_cast<OsType>(7)), "");
  EXPECT_EQ(display(static_cast<OsType>(-1)), "");
}

TEST(OSSupport, TableShape) {
  ASSERT_EQ(sSupportedOS.size(), 54u);
  EXPECT_EQ(sSupportedOS.front().version, "5");
  EXPECT_EQ(sSupportedOS[45].name, "Catalina (10.15)");
  EXPECT_EQ(sSupportedOS.back().name, "10");
  // No row has type NotKnown or Other, so those types never match anything.
  for (const auto& row : sSupportedOS) {
    EXPECT_NE(row.type, OsType::NotKnown);
    EXPECT_NE(row.type, OsType::Other);
  }
}

TEST(OSSupport, PrefixMatchingPicksTheFirstRow) {
  // The iOS "80" case gives "8", so matching is on text rather than on number, and macOS "10.1"
  // matches no row. Linux versions match only with the distribution name in front, and "debian 10"
  // matches where "Debian 10" does not.
  const struct {
    OsType type;
    const char* version;
    const char* name;  // nullptr: not supported
  } cases[] = {
      {OsType::IOS, "13.3", "13"},
      {OsType::IOS, "80", "8"},
      {OsType::IOS, "1", nullptr},
      {OsType::MacOS, "10.15.7", "Catalina (10.15)"},
      {OsType::MacOS, "10.1", nullptr},
      {OsType::MacOS, "11.2", nullptr},
      {OsType::MacOS, "10.9.5", "Mavericks (10.9)"},
      {OsType::Linux, "18.04.5 LTS", nullptr},
      {OsType::Linux, "Ubuntu 18.04.5 LTS", "Ubuntu 18.04"},
      {OsType::Linux, "debian 10", "Debian 10"},
      {OsType::Linux, "Debian 10", nullptr},
      {OsType::Linux, "Debian GNU/Linux 8 (jessie)", "Debian 8"},
      {OsType::Windows, "10.0.19041", "10"},
      {OsType::Windows, "6.1.7601", "7"},
      {OsType::Windows, "6.3", "8.1"},
      {OsType::Android, "10", "10"},
      {OsType::Android, "11", nullptr},
      {OsType::Android, "", nullptr},
      {OsType::NotKnown, "10", nullptr},
      {OsType::Other, "10", nullptr},
      {static_cast<OsType>(42), "10", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    if (c.name) {
      EXPECT_EQ(getSupportedOS(c.type, c.version).name, c.name);
      EXPECT_TRUE(isSupported(c.type, c.version));
    } else {
      EXPECT_FALSE(isSupported(c.type, c.version));
      try {
        getSupportedOS(c.type, c.version);
        ADD_FAILURE() << "supported";
      } catch (const UnsupportedOSException& e) {
        // The message carries the reported version text exactly as given.
        EXPECT_EQ(std::string(e.what()), std::string("OS ") + c.version + " is not supported");
      }
    }
  }
}

TEST(OSSupport, MatchReturnsTheTableRow) {
  // The returned reference points at the row itself, rows 11 and 16 here.
  EXPECT_EQ(&getSupportedOS(OsType::IOS, "13.3"), &sSupportedOS[11]);
  EXPECT_EQ(&getSupportedOS(OsType::Linux, "debian 10"), &sSupportedOS[16]);
}
