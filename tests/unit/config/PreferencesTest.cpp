/*
 * Tests the configuration files that are located through the KQCONFPATH variable, which ScopedEnv
 * sets or clears for one scope. The tests cover how a file path is built, how Preferences reads
 * its yes/no flags, that a second reading starts from the flags of the first, and the process-wide
 * accessors. Files are written into a ConfigDir before each reading.
 */
#include "ConfigTestSupport.h"

#include <Calverin/ConfigFile.h>
#include <Calverin/Preferences.h>

#include <LogCapture.h>
#include <gtest/gtest.h>

using namespace Calverin;
using Calverin::Testing::ConfigDir;
using Calverin::Testing::LogCapture;
using Calverin::Testing::ScopedEnv;

TEST(ConfigFile, PathFromTheConfigurationDirectory) {
  const std::pair<const char*, const char*> cases[] = {
      {"/etc/x", "/etc/x/port_cfg.xml"}, {"/etc/x/", "/etc/x//port_cfg.xml"}, {"", "/port_cfg.xml"}};
  for (const auto& c : cases) {
    ScopedEnv env("KQCONFPATH", c.first);
    EXPECT_EQ(ConfigFile("port_cfg.xml").GetFilePath(), c.second);
  }
  // nullptr unsets the variable. Constructing Preferences then throws and logs the reason.
  ScopedEnv env("KQCONFPATH", nullptr);
  LogCapture capture;
  EXPECT_THROW(Preferences("preferences.xml"), std::runtime_error);
  EXPECT_TRUE(capture.contains(
      "The environment variable 'KQCONFPATH' is not defined. No configuration file can be loaded."));
}

TEST(Preferences, FlagTexts) {
  ConfigDir dir;
  struct Case {
    const char* xml;
    bool statistics;
    bool timestamping;
  };
  // Both flags default to true, and elements under another root are ignored. Only the exact text
  // "yes" reads as true: "Yes", "true", "1", " yes" and empty text all read as false. When the
  // element appears twice, the first one counts.
  const Case cases[] = {
      {"<preferences/>", true, true},
      {"<other><collectstatistics>no</collectstatistics></other>", true, true},
      {"<preferences><collectstatistics>no</collectstatistics></preferences>", false, true},
      {"<preferences><softwaretimestamping>off</softwaretimestamping></preferences>", true, false},
      {"<preferences><collectstatistics>yes</collectstatistics><collectstatistics>no</collectstatistics>"
       "</preferences>",
       true, true},
      {"<preferences><collectstatistics>Yes</collectstatistics></preferences>", false, true},
      {"<preferences><collectstatistics>YES</collectstatistics></preferences>", false, true},
      {"<preferences><collectstatistics>true</collectstatistics></preferences>", false, true},
      {"<preferences><collectstatistics>1</collectstatistics></preferences>", false, true},
      {"<preferences><collectstatistics> yes</collectstatistics></preferences>", false, true},
      {"<preferences><collectstatistics></collectstatistics></preferences>", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    dir.write("preferences.xml", c.xml);
    Preferences prefs("preferences.xml");
    prefs.Process();
    EXPECT_EQ(prefs.GetCollectStatistics(), c.statistics);
    EXPECT_EQ(prefs.GetSoftwareTimestamping(), c.timestamping);
  }
  EXPECT_TRUE(to_bool("yes"));
  EXPECT_FALSE(to_bool("no"));
  EXPECT_EQ(from_bool(true), "yes");
  EXPECT_EQ(from_bool(false), "no");
}

TEST(Preferences, RereadingStartsFromThePreviousFlags) {
  ConfigDir dir;
  dir.write("preferences.xml", "<preferences><collectstatistics>no</collectstatistics></preferences>");
  Preferences prefs("preferences.xml");
  prefs.Process();
  // A file without the element keeps the earlier "no" instead of falling back to the default.
  dir.write("preferences.xml", "<preferences/>");
  prefs.Process();
  EXPECT_FALSE(prefs.GetCollectStatistics());
  dir.write("preferences.xml", "<preferences>");  // not well-formed: flags stay
  EXPECT_THROW(prefs.Process(), std::exception);
  EXPECT_FALSE(prefs.GetCollectStatistics());
  EXPECT_TRUE(prefs.GetSoftwareTimestamping());
}

// The process-wide object: the only test here that touches it.
TEST(Preferences, ProcessWideObjectIsReadUntilOneReadingSucceeds) {
  {
    // Without the variable, GetStatisticsEnabled logs the failure and answers false, while
    // GetSoftwareTimestampingEnabled throws.
    ScopedEnv env("KQCONFPATH", nullptr);
    LogCapture capture;
    EXPECT_FALSE(GetStatisticsEnabled());
    EXPECT_TRUE(capture.containsSubstring("Failed to get preferences. Reason: PATH not defined. Set KQCONFPATH"));
    EXPECT_THROW(GetSoftwareTimestampingEnabled(), std::runtime_error);
  }
  ConfigDir dir;
  {
    LogCapture capture;
    EXPECT_FALSE(GetStatisticsEnabled());  // no file yet
    EXPECT_TRUE(capture.containsSubstring("Failed to get preferences. Reason: "));
  }
  dir.write("preferences.xml", "<preferences><softwaretimestamping>no</softwaretimestamping></preferences>");
  // Once the file exists, the next call reads it. Statistics were not set, so they keep their
  // default of true.
  EXPECT_TRUE(GetStatisticsEnabled());
  EXPECT_FALSE(GetSoftwareTimestampingEnabled());
  dir.write("preferences.xml", "<preferences><collectstatistics>no</collectstatistics></preferences>");
  EXPECT_TRUE(GetStatisticsEnabled()) << "not read again after a successful reading";
  // Both calls return the same object, so there is one shared preferences object per process.
  EXPECT_EQ(&GetPreferences(), &GetPreferences());
}
