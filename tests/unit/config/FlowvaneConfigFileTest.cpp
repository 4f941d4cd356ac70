/*
 * Checks how a FlowvaneConfigFile reads flowvane_cfg.xml from the folder KQCONFPATH names into a
 * log level, a low-level capture switch and a CPU plan, on a fake host with two NUMA nodes. Every
 * test first builds the host and the config folder, because their lifetimes decide which topology
 * files and which folder the reader sees. Cases rewrite the same file, construct a fresh reader
 * and call Process. Accepted plans are compared as printed text and refused files by exception
 * type or message. Other tests check what a failed Process keeps, what is logged and what happens
 * without KQCONFPATH.
 */
#include "ConfigTestSupport.h"

#include <Calverin/FlowvaneConfigFile.h>

#include <LogCapture.h>
#include <gtest/gtest.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <functional>
#include <sstream>

using namespace Calverin;
using Calverin::Testing::ConfigDir;
using Calverin::Testing::FakeHost;
using Calverin::Testing::LogCapture;
using Calverin::Testing::ScopedEnv;

namespace {

// Turns a plan into one string so that a whole plan is compared at once; failure messages also use
// it to show a plan that was accepted by mistake.
std::string Print(const CPUConfig& plan) {
  std::ostringstream os;
  plan.print(os);
  return os.str();
}

// The attributes text is pasted right after the element name, so it must start with a blank, as in
// " mastercore='3'". An empty body gives a cpuconfiguration with no node.
std::string Cpu(const std::string& body, const std::string& attributes = "") {
  return "<globalconfig><cpuconfiguration" + attributes + ">" + body + "</cpuconfiguration></globalconfig>";
}

// Two NUMA nodes: cores 0-7 (allocator order 1..7) and 8-15 (order 9..15, 8).
struct TwoNodeHost : FakeHost {
  // Sixteen CPUs are written, each its own thread sibling, yet the error cases expect only 15
  // usable cores.
  TwoNodeHost() { node(0, 0, 7).node(1, 8, 15); }
};

}  // namespace

// Without a loggingconfiguration the level is ERROR. With two loglevel elements the first counts,
// so TRACE wins over INFO. The switch turns on only for the exact text yes: Yes, YES, a leading
// blank and 1 all leave it off. Unknown sibling elements such as other are passed over.
TEST(FlowvaneConfigFile, LogLevelAndCaptureSwitch) {
  TwoNodeHost host;
  ConfigDir dir;
  struct Case {
    std::string xml;
    const char* level;
    bool capture;
  };
  const Case cases[] = {
      {"<globalconfig/>", "ERROR", false},
      {"<globalconfig><loggingconfiguration><loglevel>TRACE</loglevel><loglevel>INFO</loglevel>"
       "</loggingconfiguration></globalconfig>",
       "TRACE", false},
      {"<globalconfig><debugconfiguration><lowlevelcapture>yes</lowlevelcapture></debugconfiguration>"
       "</globalconfig>",
       "ERROR", true},
      {"<globalconfig><debugconfiguration><lowlevelcapture>Yes</lowlevelcapture></debugconfiguration>"
       "</globalconfig>",
       "ERROR", false},
      {"<globalconfig><debugconfiguration><lowlevelcapture>YES</lowlevelcapture></debugconfiguration>"
       "</globalconfig>",
       "ERROR", false},
      {"<globalconfig><debugconfiguration><lowlevelcapture> yes</lowlevelcapture></debugconfiguration>"
       "</globalconfig>",
       "ERROR", false},
      {"<globalconfig><debugconfiguration><lowlevelcapture>1</lowlevelcapture></debugconfiguration>"
       "</globalconfig>",
       "ERROR", false},
      {"<globalconfig><other/><loggingconfiguration><loglevel>CRITICAL</loglevel></loggingconfiguration>"
       "</globalconfig>",
       "CRITICAL", false},
  };
  // The host and folder live across all cases, and each case overwrites the one file and builds a
  // new reader, so no case sees the previous one's values.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    dir.write("flowvane_cfg.xml", c.xml);
    FlowvaneConfigFile file("flowvane_cfg.xml");
    file.Process();
    EXPECT_EQ(file.GetLogLevel(), c.level);
    EXPECT_EQ(file.GetLowLevelCapture(), c.capture);
    // None of these files has a cpuconfiguration, so the plan has no nodes.
    EXPECT_TRUE(file.GetCPUConfig().nodes.empty());
    // The global capture state must match the file just processed, including going back to false
    // after the yes case.
    EXPECT_EQ(GetDebugCaptureEnabled(), c.capture);
  }
}

// Accepted plans (printed) and refused files (error text), on the two-node host.
TEST(FlowvaneConfigFile, CPUPlans) {
  // In the placeholder cases, explicit cores and the master core are reserved before any #n count
  // is filled. Counts are then filled in tx, rx, stack order, whatever the order of the
  // attributes. For example, on node 1 (order 9..15, 8), txcores #3 takes 9 10 11, rxcores #3
  // takes 12 13 14 and stackcores #2 takes 15 8.
  TwoNodeHost host;
  ConfigDir dir;
  struct Case {
    const char* what;
    std::string xml;
    const char* printed;  // nullptr when the reading fails
    const char* error;
  };
  // Traces behind some cases: with the master at 1 and 2,3 explicit, rx #1 gets 4 and stack #1
  // gets 5. Node 0 has 1..7 minus the master, which is six free cores, so #7 fails. Cores outside
  // the allocator's list, such as 0, 99 and -3, may repeat without a claim. In a list, each comma
  // item keeps only its leading integer, so '4 5,6x' gives 4 6, while an empty item fails with the
  // message stoi.
  const Case cases[] = {
      {"no cpuconfiguration", "<globalconfig/>", "\n=== CPU config ===\n  mastercore: 0\n", nullptr},
      {"cpuconfiguration without node", Cpu("", " mastercore='3'"), "\n=== CPU config ===\n  mastercore: 3\n",
       nullptr},
      {"explicit plan",
       Cpu("<node id='0' stackcores='6,7'><port name='enp1s0f0' rxcores='2,3' txcores='4,5'/></node>",
           " mastercore='1'"),
       "\n=== CPU config ===\n  mastercore: 1\n  node0:\n    enp1s0f0:\n      txcores: 4 5\n      rxcores: 2 3"
       "\n    stackcores: 6 7\n",
       nullptr},
      {"mastercore absent gives 1", Cpu("<node id='0' stackcores=''/>"),
       "\n=== CPU config ===\n  mastercore: 1\n  node0:\n    stackcores:\n", nullptr},
      {"mastercore not a number gives 1 and reserves it", Cpu("<node id='0' stackcores='1'/>", " mastercore='abc'"),
       nullptr,
       "CoreAllocator::claimCore: coreid already claimed: 1 (by the mastercore and again by the stackcores of node 0)"},
      {"mastercore 0 reserves nothing",
       Cpu("<node id='0' stackcores='1'><port name='a' rxcores='#1' txcores=''/></node>", " mastercore='0'"),
       "\n=== CPU config ===\n  mastercore: 0\n  node0:\n    a:\n      txcores:\n      rxcores: 2"
       "\n    stackcores: 1\n",
       nullptr},
      {"placeholders on node 1",
       Cpu("<node id='1' stackcores='#2'><port name='enp129s0f0' rxcores='#3' txcores='#3'/></node>"),
       "\n=== CPU config ===\n  mastercore: 1\n  node1:\n    enp129s0f0:\n      txcores: 9 10 11\n      rxcores: 12 13 14"
       "\n    stackcores: 15 8\n",
       nullptr},
      {"placeholders skip explicit cores listed later",
       Cpu("<node id='0' stackcores='#1'><port name='a' rxcores='#1' txcores='2,3'/></node>"),
       "\n=== CPU config ===\n  mastercore: 1\n  node0:\n    a:\n      txcores: 2 3\n      rxcores: 4"
       "\n    stackcores: 5\n",
       nullptr},
      {"trailing comma", Cpu("<node id='0' stackcores='4,5,'/>"),
       "\n=== CPU config ===\n  mastercore: 1\n  node0:\n    stackcores: 4 5\n", nullptr},
      {"text after the digits is ignored", Cpu("<node id='0' stackcores='4 5,6x'/>"),
       "\n=== CPU config ===\n  mastercore: 1\n  node0:\n    stackcores: 4 6\n", nullptr},
      {"unknown and left-out cores are kept without reservation", Cpu("<node id='0' stackcores='0,99,0,99,-3'/>"),
       "\n=== CPU config ===\n  mastercore: 1\n  node0:\n    stackcores: 0 99 0 99 -3\n", nullptr},
      {"#0 is an empty list", Cpu("<node id='0' stackcores='#0'/>"),
       "\n=== CPU config ===\n  mastercore: 1\n  node0:\n    stackcores:\n", nullptr},
      {"the last of two cpuconfiguration elements wins",
       "<globalconfig><cpuconfiguration mastercore='2'><node id='0' stackcores='3'/></cpuconfiguration>"
       "<cpuconfiguration mastercore='3'><node id='1' stackcores='2,9'/></cpuconfiguration></globalconfig>",
       "\n=== CPU config ===\n  mastercore: 3\n  node1:\n    stackcores: 2 9\n", nullptr},
      {"every cpuconfiguration element must be valid",
       "<globalconfig><cpuconfiguration><node id='0' stackcores='1'/></cpuconfiguration>"
       "<cpuconfiguration><node id='0' stackcores='3'/></cpuconfiguration></globalconfig>",
       nullptr,
       "CoreAllocator::claimCore: coreid already claimed: 1 (by the mastercore and again by the stackcores of node 0)"},
      {"a core listed twice", Cpu("<node id='0' stackcores='3'><port name='a' rxcores='4' txcores='3'/></node>"),
       nullptr,
       "CoreAllocator::claimCore: coreid already claimed: 3 (by the stackcores of node 0 and again by the txcores "
       "of port a)"},
      {"a core twice in one list", Cpu("<node id='1' stackcores=''><port name='b' rxcores='9,10,9' txcores=''/></node>"),
       nullptr,
       "CoreAllocator::claimCore: coreid already claimed: 9 (by the rxcores of port b and again by the rxcores of "
       "port b)"},
      {"a core of two ports", Cpu("<node id='0' stackcores=''><port name='a' rxcores='4' txcores='5'/></node>"
                                  "<node id='1' stackcores=''><port name='b' rxcores='9' txcores='4'/></node>"),
       nullptr,
       "CoreAllocator::claimCore: coreid already claimed: 4 (by the rxcores of port a and again by the txcores of "
       "port b)"},
      {"master core listed again", Cpu("<node id='0' stackcores='2'/>", " mastercore='2'"), nullptr,
       "CoreAllocator::claimCore: coreid already claimed: 2 (by the mastercore and again by the stackcores of node 0)"},
      {"leading comma", Cpu("<node id='0' stackcores=',4'/>"), nullptr, "stoi"},
      {"empty item", Cpu("<node id='0' stackcores='4,,5'/>"), nullptr, "stoi"},
      {"count without digits", Cpu("<node id='0' stackcores='#x'/>"), nullptr, "stoi"},
      {"count beyond 32 bits", Cpu("<node id='0' stackcores='#99999999999'/>"), nullptr, "stoi"},
      {"core beyond 32 bits", Cpu("<node id='0' stackcores='99999999999'/>"), nullptr, "stoi"},
      {"negative count", Cpu("<node id='0' stackcores='#-1'/>"), nullptr, "Invalid core count in core list: #-1"},
      {"count above the host's cores", Cpu("<node id='0' stackcores='#2000000000'/>"), nullptr,
       "Invalid core count in core list: #2000000000 (the host has 15 usable cores)"},
      {"node runs out of free cores", Cpu("<node id='0' stackcores='#7'/>"), nullptr,
       "CoreAllocator::allocateExclusiveCore: failed to find a free core on node 0. Please check the cpu "
       "configuration in flowvane_cfg.xml."},
      {"placeholder on a node the host lacks", Cpu("<node id='4' stackcores='#1'/>"), nullptr,
       "CoreAllocator::allocateExclusiveCore: failed to find a free core on node 4. Please check the cpu "
       "configuration in flowvane_cfg.xml."},
  };
  // Each case sets exactly one of printed and error. An ASSERT that fails here stops the whole
  // test, showing the plan that was wrongly accepted or the message of the refusal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("flowvane_cfg.xml", c.xml);
    FlowvaneConfigFile file("flowvane_cfg.xml");
    try {
      file.Process();
      ASSERT_NE(c.printed, nullptr) << "accepted: " << Print(file.GetCPUConfig());
      EXPECT_EQ(Print(file.GetCPUConfig()), c.printed);
    } catch (const std::exception& e) {
      ASSERT_NE(c.error, nullptr) << "refused: " << e.what();
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// Each case must make Process throw. The check receives the caught exception and tests its dynamic
// type or its text, because the parser errors come as distinct property_tree exception classes.
TEST(FlowvaneConfigFile, RefusedFilesAndWhatSurvives) {
  TwoNodeHost host;
  ConfigDir dir;
  namespace pt = boost::property_tree;
  struct Case {
    const char* what;
    std::string xml;  // empty: no file
    std::function<void(const std::exception&)> check;
  };
  const Case cases[] = {
      {"no file", "", [](const std::exception& e) { EXPECT_NE(dynamic_cast<const pt::file_parser_error*>(&e), nullptr); }},
      {"not well-formed", "<globalconfig>",
       [](const std::exception& e) { EXPECT_NE(dynamic_cast<const pt::xml_parser_error*>(&e), nullptr); }},
      {"level with white space", "<globalconfig><loggingconfiguration><loglevel>\n  INFO\n</loglevel>"
                                 "</loggingconfiguration></globalconfig>",
       [](const std::exception& e) {
         // A level with blanks or line breaks around it is refused, not trimmed, and the whole
         // message is compared.
         EXPECT_EQ(std::string(e.what()),
                   "invalid enumerator: \n  INFO\n (the loglevel in flowvane_cfg.xml is one of TRACE, INFO, WARNING, "
                   "ERROR, CRITICAL, in capitals and without blanks around it)");
       }},
      {"unknown level", "<globalconfig><loggingconfiguration><loglevel>VERBOSE</loglevel>"
                        "</loggingconfiguration></globalconfig>",
       [](const std::exception& e) {
         // Only the start of the message is fixed: rfind with position 0 finds the text only at
         // offset 0, so the result is 0 exactly when what() begins with it.
         EXPECT_NE(dynamic_cast<const std::logic_error*>(&e), nullptr);
         EXPECT_EQ(std::string(e.what()).rfind("invalid enumerator: VERBOSE (the loglevel in flowvane_cfg.xml is one "
                                               "of TRACE, INFO, WARNING, ERROR, CRITICAL",
                                               0),
                   0u)
             << e.what();
       }},
      {"closing tag of another element",
       "<globalconfig>\n  <loggingconfiguration>\n    <loglevel>INFO</loglevel>\n  </loggingconfig>\n</globalconfig>",
       [](const std::exception& e) {
         const auto* error = dynamic_cast<const pt::xml_parser_error*>(&e);
         ASSERT_NE(error, nullptr) << e.what();
         EXPECT_EQ(error->line(), 4u);
         EXPECT_NE(error->filename().find("/flowvane_cfg.xml"), std::string::npos);
         EXPECT_EQ(error->message(),
                   "mismatched tag: expected </loggingconfiguration> to close <loggingconfiguration> of line 2, found "
                   "</loggingconfig>");
       }},
      {"another root", "<config/>",
       [](const std::exception& e) {
         // A file whose root element is not globalconfig fails on the missing path, and the path
         // named in the message is globalconfig.
         EXPECT_NE(dynamic_cast<const pt::ptree_bad_path*>(&e), nullptr);
         EXPECT_NE(std::string(e.what()).find("globalconfig"), std::string::npos);
       }},
      {"node without stackcores", Cpu("<node id='0'/>"),
       [](const std::exception& e) { EXPECT_NE(dynamic_cast<const pt::ptree_bad_path*>(&e), nullptr); }},
      {"port without name", Cpu("<node id='0' stackcores=''><port rxcores='2' txcores='3'/></node>"),
       [](const std::exception& e) { EXPECT_NE(dynamic_cast<const pt::ptree_bad_path*>(&e), nullptr); }},
      {"id not a number", Cpu("<node id='x' stackcores=''/>"),
       [](const std::exception& e) { EXPECT_NE(dynamic_cast<const pt::ptree_bad_data*>(&e), nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The file is removed first, so the no-file case finds none and a failed case leaves nothing
    // behind for the next.
    std::filesystem::remove(dir.path() + "/flowvane_cfg.xml");
    if (!c.xml.empty()) dir.write("flowvane_cfg.xml", c.xml);
    FlowvaneConfigFile file("flowvane_cfg.xml");
    try {
      file.Process();
      // Reached only if Process returned, which counts as a failure but lets the remaining cases
      // run.
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
      c.check(e);
    }
  }

  // The level and the switch are kept; the plan is the last complete element.
  dir.write("flowvane_cfg.xml",
            "<globalconfig><loggingconfiguration><loglevel>INFO</loglevel></loggingconfiguration>"
            "<debugconfiguration><lowlevelcapture>yes</lowlevelcapture></debugconfiguration>"
            "<cpuconfiguration mastercore='2'><node id='0' stackcores='3'/></cpuconfiguration>"
            "<cpuconfiguration><node id='0' stackcores='3,3'/></cpuconfiguration></globalconfig>");
  // The second cpuconfiguration claims core 3 twice in one list, so Process throws after the
  // level, the switch and the first element's plan are already set.
  FlowvaneConfigFile file("flowvane_cfg.xml");
  EXPECT_THROW(file.Process(), std::runtime_error);
  EXPECT_EQ(file.GetLogLevel(), "INFO");
  EXPECT_TRUE(file.GetLowLevelCapture());
  EXPECT_EQ(Print(file.GetCPUConfig()), "\n=== CPU config ===\n  mastercore: 2\n  node0:\n    stackcores: 3\n");
}

// Node 1's list #1,junk is read as a count of 1, with the text after the digits dropped. Node 0's
// explicit core 5 is claimed first, even though that node comes second in the file. Node 1 then
// fills tx, rx and stack in that order from 9 onward. No line is expected for the master core.
TEST(FlowvaneConfigFile, LogsClaimsAndAssignments) {
  TwoNodeHost host;
  ConfigDir dir;
  dir.write("flowvane_cfg.xml",
            Cpu("<node id='1' stackcores='#1,junk'><port name='enp129s0f0' rxcores='#1' txcores='#1'/></node>"
                "<node id='0' stackcores='5'/>"));
  // Only lines at INFO and above are captured, so the expected list is the complete output at that
  // level.
  LogCapture capture(Logging::INFO);
  FlowvaneConfigFile file("flowvane_cfg.xml");
  file.Process();
  EXPECT_EQ(capture.texts(), (std::vector<std::string>{
                                 "Claiming core 5",
                                 "enp129s0f0: assigning Tx core 9",
                                 "enp129s0f0: assigning Rx core 10",
                                 "Numa Node 1: assigning Stack core 11",
                             }));
}

// With KQCONFPATH unset, constructing the reader fails before any file is read.
// GetDebugCaptureEnabled fails the same way, and the first captured line is a CRITICAL notice.
TEST(FlowvaneConfigFile, NeedsTheConfigurationDirectory) {
  TwoNodeHost host;
  ScopedEnv env("KQCONFPATH", nullptr);
  LogCapture capture;
  try {
    FlowvaneConfigFile file("flowvane_cfg.xml");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("PATH not defined. Set KQCONFPATH to the configuration folder", 0), 0u)
        << e.what();
  }
  EXPECT_THROW(GetDebugCaptureEnabled(), std::runtime_error);
  EXPECT_EQ(capture.lines().at(0),
            Logging::LogLine(Logging::CRITICAL, "The environment variable 'KQCONFPATH' is not defined. No "
                                                "configuration file can be loaded."));
}
