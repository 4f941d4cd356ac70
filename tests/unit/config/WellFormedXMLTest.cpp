/*
 * Tests CheckWellFormedXML, which refuses a malformed file by throwing a boost property_tree
 * xml_parser_error that carries a message, a line and the file's path. The first test lists the
 * inputs it refuses and the inputs it leaves for the readers to judge. The second test checks that
 * Process on each of the three configuration readers runs the check and reports the error against
 * its own file.
 */
#include "ConfigTestSupport.h"

#include <Calverin/FlowvaneConfigFile.h>
#include <Calverin/PortConfigFile.h>
#include <Calverin/Preferences.h>
#include <Calverin/WellFormedXML.h>

#include <gtest/gtest.h>

#include <boost/property_tree/xml_parser.hpp>

#include <functional>
#include <memory>

using namespace Calverin;
using Calverin::Testing::ConfigDir;
using Calverin::Testing::TempDir;
namespace pt = boost::property_tree;

namespace {

// A null message pointer marks a case that must be accepted. It is compared as a pointer, not as
// text.
const char* const kSound = nullptr;

}  // namespace

// What the check refuses (line and message), and what it leaves to the readers.
TEST(WellFormedXML, RefusedAndAcceptedFiles) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string xml;
    // The line number of the error; it is 0 for accepted cases and is not checked for them.
    unsigned long line;
    const char* message;  // kSound: accepted
  };
  const Case cases[] = {
      {"bundled form", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- a comment -->\n<a>\n  <b x='1'/>\n</a>\n", 0,
       kSound},
      {"closing tag of another element", "<a>\n  <loggingconfiguration>\n  </loggingconfig>\n</a>\n", 3,
       "mismatched tag: expected </loggingconfiguration> to close <loggingconfiguration> of line 2, found "
       "</loggingconfig>"},
      {"inner element left open", "<a>\n<b>\n</a>\n", 3, "mismatched tag: expected </b> to close <b> of line 2, found </a>"},
      {"file ends inside an element", "<a>\n  <b>text</b>\n", 3,
       "the file ends where </a> to close <a> of line 1 was expected"},
      {"a second root", "<a/>\n<b/>\n", 2, "junk after document element (column 1)"},
      {"raw ampersand", "<a>x & y</a>", 1, "not well-formed (invalid token) (column 7)"},
      {"attribute twice", "<a x='1' x='2'/>", 1, "duplicate attribute (column 10)"},
      // The readers decide what a file without a root element means.
      {"blanks only", "  \n\n", 0, kSound},
      {"comment only", "<!-- nothing yet -->\n", 0, kSound},
      // Bytes are not judged by an encoding, as the readers do not judge them either.
      {"Latin-1 byte under a UTF-8 declaration", "<?xml version='1.0' encoding='UTF-8'?><a>caf\xe9</a>", 0, kSound},
      {"byte order mark", "\xef\xbb\xbf<a>\xc3\xa9</a>", 0, kSound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // write returns the file's path, which the error must report as its file name.
    const std::string path = dir.write("file.xml", c.xml);
    try {
      CheckWellFormedXML(path);
      EXPECT_EQ(c.message, kSound) << "accepted";
    } catch (const pt::xml_parser_error& e) {
      ASSERT_NE(c.message, kSound) << "refused: " << e.what();
      // The message is compared without the file and line prefix that what() may add.
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.line(), c.line);
      EXPECT_EQ(e.filename(), path);
    }
  }
  EXPECT_NO_THROW(CheckWellFormedXML(dir.path() + "/absent.xml"));  // the reader reports it
}

// Each of the three readers refuses a closing tag of another element, naming its file.
TEST(WellFormedXML, EveryConfigurationReaderChecks) {
  ConfigDir dir;
  struct Case {
    const char* file;
    std::string xml;
    // A factory is used so that each reader is built only after its file has been written.
    std::function<std::unique_ptr<ConfigFile>()> make;
  };
  const Case cases[] = {
      {"flowvane_cfg.xml", "<globalconfig><loggingconfiguration></loggingconfig></globalconfig>",
       [] { return std::make_unique<FlowvaneConfigFile>("flowvane_cfg.xml"); }},
      {"port_cfg.xml", "<portconfig><interface><name>virtual0</name></interfaces></portconfig>",
       [] { return std::make_unique<PortConfigFile>("port_cfg.xml"); }},
      {"preferences.xml", "<preferences><collectstatistics>no</collectstatistic></preferences>",
       [] { return std::make_unique<Preferences>("preferences.xml"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir.write(c.file, c.xml);
    auto reader = c.make();
    try {
      reader->Process();
      // ADD_FAILURE records the failure and goes on to the remaining readers.
      ADD_FAILURE() << "accepted";
    } catch (const pt::xml_parser_error& e) {
      EXPECT_EQ(e.filename(), path);
      // rfind with position 0 only matches at the start, so this checks that the message begins
      // with the prefix.
      EXPECT_EQ(std::string(e.message()).rfind("mismatched tag: expected </", 0), 0u) << e.what();
    }
  }
}
