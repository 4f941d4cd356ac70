/*
 * Tests how port_cfg.xml is read into interface descriptors. Each case in a table is written to a
 * configuration directory and read with GetInterfaceDescriptors. An accepted file is compared, as
 * the compact text that Describe builds, with an expected string; a refused file is checked by its
 * exception text. Warnings logged during the reading are checked as well. A second test reads one
 * PortConfigFile object twice and checks its counts and its log lines. A third test checks the
 * strict order that CompareInterfaceNames puts on names.
 */
#include "ConfigTestSupport.h"

#include <Calverin/PortConfigFile.h>

#include <LogCapture.h>
#include <gtest/gtest.h>

#include <boost/property_tree/exceptions.hpp>

#include <sstream>

using namespace Calverin;
using Calverin::Testing::ConfigDir;
using Calverin::Testing::LogCapture;

namespace {

// "name type offset speed: untagged/switch/index/offset/speed ..." per descriptor, "|" between.
std::string Describe(const std::vector<InterfaceDescriptor>& list) {
  // Builds one line so that a whole descriptor list can be compared with a single string, and a
  // failed comparison shows every field at once.
  std::ostringstream os;
  for (const auto& d : list) {
    // The addresses are compared, not the values, so the separator goes before every descriptor
    // except the first. This works because the loop variable refers to the vector's own elements.
    if (&d != &list.front()) os << " | ";
    // Only the Trunk value prints as "trunk"; any other type prints as "nontrunk".
    os << d.name << " " << (d.type == Trunk ? "trunk" : "nontrunk") << " " << d.offset << " " << d.speed << ":";
    // Each port configuration prints as untagged/switch/index/offset/speed. For example,
    // "0/7/2/0/10" is a tagged port on switch 7, at index 2, with offset 0 and speed 10.
    for (const auto& c : d.configs)
      os << " " << c.untagged << "/" << c.switchId << "/" << c.portIndex << "/" << c.offset << "/" << c.speed;
  }
  return os.str();
}

// Wraps the interface elements in the portconfig root element that the reader expects.
std::string Port(const std::string& interfaces) { return "<portconfig>" + interfaces + "</portconfig>"; }

// Builds a four-port trunk with no offset, so that each case only changes its config elements.
std::string Trunk4(const std::string& configs) {
  return Port("<interface><name>t</name><type>trunk</type><numports>4</numports>" + configs + "</interface>");
}

}  // namespace

TEST(PortConfigFile, AcceptedAndRefusedFiles) {
  ConfigDir dir;
  struct Case {
    const char* what;
    std::string xml;
    // A case whose expected description is null must be refused.
    const char* described;  // nullptr when refused
    const char* error;      // exact text, or nullptr to check only that it is refused
    std::vector<std::string> warnings;
  };
  // Ports are counted from 1 in <port> but shown from 0. On four ports, range 3-6 sets indices 2
  // and 3 to switch 7 and speed 10, and the warning names index 4, the first port left out; range
  // 7-8 names index 6. Ports with no config show 0/1/index/offset/1000, and a nontrunk has the
  // single entry 1/0/0/0/0. Port 0, range 0-3, the reversed range 3-2 and an empty port set
  // nothing and log nothing. "1-2-3" touches only port 1. A later config overrides an earlier one
  // port by port.
  const Case cases[] = {
      {"no interface", Port(""), "", nullptr, {}},
      {"non-trunk", Port("<interface><name>enp1s0f0</name><type>non-trunk</type></interface>"),
       "enp1s0f0 nontrunk 0 0: 1/0/0/0/0", nullptr, {}},
      {"nontrunk ignores trunk settings",
       Port("<interface><name>a</name><type>nontrunk</type><speed> 100 </speed><numports>3</numports>"
            "<offset>5</offset><config><speed>1</speed><port>1</port></config></interface>"),
       "a nontrunk 0 100: 1/0/0/0/0", nullptr, {}},
      {"trunk without ports", Port("<interface><name>t</name><type>trunk</type><numports>0</numports></interface>"),
       "t trunk 0 0:", nullptr, {}},
      {"trunk with offset",
       Port("<interface><name>t</name><type>trunk</type><numports>4</numports><offset>10</offset></interface>"),
       "t trunk 10 0: 0/1/0/10/1000 0/1/1/10/1000 0/1/2/10/1000 0/1/3/10/1000", nullptr, {}},
      {"range reaching beyond the ports",
       Trunk4("<config><switch_id>7</switch_id><speed>10</speed><port>3-6</port></config>"),
       "t trunk 0 0: 0/1/0/0/1000 0/1/1/0/1000 0/7/2/0/10 0/7/3/0/10", nullptr,
       {"Invalid port configuration, skipping port 4 and above!"}},
      {"range wholly beyond the ports", Trunk4("<config><speed>10</speed><port>7-8</port></config>"),
       "t trunk 0 0: 0/1/0/0/1000 0/1/1/0/1000 0/1/2/0/1000 0/1/3/0/1000", nullptr,
       {"Invalid port configuration, skipping port 6 and above!"}},
      {"port 0, 0-3, 3-2 and empty set nothing",
       Trunk4("<config><speed>10</speed><port>0</port></config><config><speed>10</speed><port>0-3</port></config>"
              "<config><speed>10</speed><port>3-2</port></config><config><speed>10</speed><port></port></config>"),
       "t trunk 0 0: 0/1/0/0/1000 0/1/1/0/1000 0/1/2/0/1000 0/1/3/0/1000", nullptr, {}},
      {"single ports and three numbers",
       Trunk4("<config><speed>5</speed><port>2</port></config><config><speed>6</speed><port>1-2-3</port></config>"
              "<config><switch_id>3</switch_id><speed>7</speed><port>4-4</port></config>"),
       "t trunk 0 0: 0/1/0/0/6 0/1/1/0/5 0/1/2/0/1000 0/3/3/0/7", nullptr, {}},
      {"later config overrides earlier",
       Trunk4("<config><speed>5</speed><port>1-4</port></config><config><speed>6</speed><port>2-3</port></config>"),
       "t trunk 0 0: 0/1/0/0/5 0/1/1/0/6 0/1/2/0/6 0/1/3/0/5", nullptr, {}},
      {"PCI order",
       Port("<interface><name>enp129s0f0</name><type>nontrunk</type></interface>"
            "<interface><name>enp3s0f1</name><type>nontrunk</type></interface>"
            "<interface><name>enp3s0f0</name><type>nontrunk</type></interface>"
            "<interface><name>enp10s0f0</name><type>nontrunk</type></interface>"
            "<interface><name>enp2s1</name><type>nontrunk</type></interface>"),
       "enp2s1 nontrunk 0 0: 1/0/0/0/0 | enp3s0f0 nontrunk 0 0: 1/0/0/0/0 | enp3s0f1 nontrunk 0 0: 1/0/0/0/0 | "
       "enp10s0f0 nontrunk 0 0: 1/0/0/0/0 | enp129s0f0 nontrunk 0 0: 1/0/0/0/0",
       nullptr, {}},
      {"other names as text, around the enp names",
       Port("<interface><name>virtual2</name><type>nontrunk</type></interface>"
            "<interface><name>enp10s0f0</name><type>nontrunk</type></interface>"
            "<interface><name>eth0</name><type>nontrunk</type></interface>"
            "<interface><name>enp2s0f0</name><type>nontrunk</type></interface>"
            "<interface><name>virtual10</name><type>nontrunk</type></interface>"),
       "enp2s0f0 nontrunk 0 0: 1/0/0/0/0 | enp10s0f0 nontrunk 0 0: 1/0/0/0/0 | eth0 nontrunk 0 0: 1/0/0/0/0 | "
       "virtual10 nontrunk 0 0: 1/0/0/0/0 | virtual2 nontrunk 0 0: 1/0/0/0/0",
       nullptr, {}},
      {"type Trunk", Port("<interface><name>a</name><type>Trunk</type><numports>1</numports></interface>"), nullptr,
       "Invalid port config file: invalid interface type: Trunk", {"Unknown interface type Trunk found for interface a"}},
      {"type with a blank", Port("<interface><name>a</name><type> trunk</type></interface>"), nullptr,
       "Invalid port config file: invalid interface type:  trunk", {}},
      {"trunk without numports", Port("<interface><name>a</name><type>trunk</type></interface>"), nullptr, nullptr, {}},
      {"interface without name", Port("<interface><type>nontrunk</type></interface>"), nullptr, nullptr, {}},
      {"speed not a number", Port("<interface><name>a</name><type>nontrunk</type><speed>fast</speed></interface>"),
       nullptr, nullptr, {}},
      {"config without speed", Trunk4("<config><port>1</port></config>"), nullptr, nullptr, {}},
      {"config without port", Trunk4("<config><speed>1</speed></config>"), nullptr, nullptr, {}},
      {"switch_id not a number", Trunk4("<config><switch_id>x</switch_id><speed>1</speed><port>1</port></config>"),
       nullptr, nullptr, {}},
      {"another root", "<ports/>", nullptr, "No such node (portconfig)", {}},
      {"too many trunk ports",
       Port("<interface><name>a</name><type>trunk</type><numports>4000000000</numports></interface>"), nullptr,
       "Invalid port config file: too many ports (4000000000) for interface a", {}},
      {"enp names whose numbers do not read",
       Port("<interface><name>enpXs0f0</name><type>nontrunk</type></interface>"
            "<interface><name>enp1s0f0</name><type>nontrunk</type></interface>"),
       nullptr, "Invalid port config file: cannot read the PCI position of interface enpXs0f0", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("port_cfg.xml", c.xml);
    // A new capture for each case, at warning level, keeps one case's warnings out of the next
    // case.
    LogCapture capture(Logging::WARNING);
    try {
      const auto list = GetInterfaceDescriptors();
      // This is an ASSERT, so a wrongly accepted file ends the whole test here, not just this
      // case.
      ASSERT_NE(c.described, nullptr) << "accepted: " << Describe(list);
      EXPECT_EQ(Describe(list), c.described);
    } catch (const std::exception& e) {
      // Only cases with no expected description may throw. A null error text accepts any message.
      ASSERT_EQ(c.described, nullptr) << "refused: " << e.what();
      if (c.error) {
        EXPECT_STREQ(e.what(), c.error);
      }
    }
    // Warnings are checked on both paths, so a refused case such as "type Trunk" must still have
    // logged its warning.
    for (const auto& w : c.warnings) EXPECT_TRUE(capture.contains(w)) << w;
    // Accepted cases that expect no warning must log nothing at warning level or above. Refused
    // cases are exempt from this check.
    if (c.warnings.empty() && c.described) {
      EXPECT_TRUE(capture.lines().empty());
    }
  }
}

// One object is processed twice. The second reading must replace the interfaces and counts, not
// add to them.
TEST(PortConfigFile, CountsAndRereading) {
  ConfigDir dir;
  dir.write("port_cfg.xml", Port("<interface><name>b</name><type>trunk</type><numports>2</numports></interface>"
                                 "<interface><name>a</name><type>nontrunk</type></interface>"
                                 "<interface><name>c</name><type>non-trunk</type></interface>"));
  LogCapture capture;
  PortConfigFile file("port_cfg.xml");
  file.Process();
  // Both "nontrunk" and "non-trunk" count as non-trunking interfaces.
  EXPECT_EQ(file.GetNumberOfTrunkingInterfaces(), 1u);
  EXPECT_EQ(file.GetNumberOfNonTrunkingInterfaces(), 2u);
  // "a" comes first even though "b" comes first in the file, so the interfaces are returned sorted
  // by name.
  EXPECT_EQ(file.GetInterfaces().front().name, "a");
  EXPECT_TRUE(capture.contains("Adding interface b with config trunk (2 ports)"));
  // A nontrunk interface is logged as having a single port.
  EXPECT_TRUE(capture.contains("Adding interface a with config nontrunk (1 ports)"));

  // The file is rewritten between the two calls to Process. This shows that Process reads the file
  // again each time it is called.
  dir.write("port_cfg.xml", Port("<interface><name>z</name><type>nontrunk</type></interface>"));
  file.Process();
  EXPECT_EQ(file.GetNumberOfTrunkingInterfaces(), 0u);
  EXPECT_EQ(file.GetNumberOfNonTrunkingInterfaces(), 1u);
  ASSERT_EQ(file.GetInterfaces().size(), 1u);
  EXPECT_EQ(file.GetInterfaces()[0].name, "z");
}

TEST(PortConfigFile, NameOrder) {
  // In each pair, the first name must sort strictly before the second. enp names compare by their
  // numbers, so 2 comes before 10, s2 before s10, and a name without an f part before one that has
  // it. enp names come before all other names. Other names compare as text, so virtual1 comes
  // before virtual10.
  const std::pair<const char*, const char*> before[] = {
      {"enp2s0f1", "enp10s0f0"}, {"enp3s0f0", "enp3s0f1"}, {"enp127s9f9", "enp129s0f0"},
      {"enp3s2f0", "enp3s10f0"}, {"enp3s0", "enp3s0f1"},   {"enp1s0f0", "eth0"},
      {"eth0", "virtual0"},      {"virtual1", "virtual10"},
  };
  for (const auto& p : before) {
    // Checking both directions makes sure the order is strict, not merely a less-or-equal test.
    EXPECT_TRUE(PortConfigFile::CompareInterfaceNames(p.first, p.second)) << p.first << " < " << p.second;
    EXPECT_FALSE(PortConfigFile::CompareInterfaceNames(p.second, p.first)) << p.second << " < " << p.first;
  }
  // Equal names are not less than each other, which a sort comparator requires.
  EXPECT_FALSE(PortConfigFile::CompareInterfaceNames("enp3s0f0", "enp3s0f0"));
}
