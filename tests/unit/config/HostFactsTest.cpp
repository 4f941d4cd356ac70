/*
 * Checks the host facts: PCI addresses derived from interface names, the series tool's output,
 * shell command output, machine id, service UUID, capture path, per-node core lists, the NUMA node
 * count and an interface's NUMA node. Each test sets its inputs through a FakeHost root, a
 * temporary folder or an environment variable scoped with ScopedEnv, and restores them when those
 * objects end.
 */
#include "ConfigTestSupport.h"

#include <Calverin/HostFacts.h>

#include <LogCapture.h>
#include <gtest/gtest.h>

using namespace Calverin;
using Calverin::Testing::ConfigDir;
using Calverin::Testing::FakeHost;
using Calverin::Testing::LogCapture;
using Calverin::Testing::ScopedEnv;
using Calverin::Testing::TempDir;

// The bus and slot numbers in enp<bus>s<slot>[f<fn>] are decimal and become hex, and a missing f
// part means function 0. For example, enp129s0 gives bus 0x81, slot 00 and function 0. A name that
// does not follow this form gives an empty string.
TEST(HostFacts, PCIAddressFromInterfaceName) {
  const std::pair<const char*, const char*> cases[] = {
      {"enp3s0f1", "0000:03:00.1"}, {"enp129s0", "0000:81:00.0"}, {"enp10s11f2", "0000:0a:0b.2"},
      {"enp0s31f6", "0000:00:1f.6"}, {"eth0", ""},                 {"enp3", ""},
      {"virtual0", ""},              {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetPCIAddress(c.first), c.second) << c.first;
}

// Surrounding blanks, tabs and line feeds are trimmed, but a carriage return before the last line
// feed stays. Output with nothing but blanks gives UNKNOWN and logs a warning.
TEST(HostFacts, SeriesToolOutputIsTrimmed) {
  TempDir dir;
  struct Case {
    const char* output;  // what the tool prints (printf format)
    const char* series;
    bool bogus;
  };
  const Case cases[] = {
      {"  4100\\n", "4100", false},
      {"A\\nB\\n", "A\nB", false},
      {"\\t X\\r\\n", "X\r", false},  // carriage returns are kept
      {"", "UNKNOWN", true},
      {" \\n\\t\\n", "UNKNOWN", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    // The script exits without output unless its first argument is --script, so every non-UNKNOWN
    // result shows that the series tool is called with that argument.
    const std::string tool = dir.write("tool", std::string("#!/bin/sh\n[ \"$1\" = --script ] || exit 1\nprintf '") +
                                                   c.output + "'\n");
    // The script must be executable, or it counts as a missing tool.
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    ScopedEnv env("FLOWVANE_SERIES_TOOL", tool);
    LogCapture capture;
    EXPECT_EQ(GetFlowvaneSeries(), c.series);
    EXPECT_EQ(capture.contains("flowvane-get-series returned bogus data."), c.bogus);
  }
}

// FV_SOURCE_DIR must be defined by the build and point at the source tree, where the test tool is
// expected to print TESTSERIES.
TEST(HostFacts, ShippedSeriesToolAndMissingTool) {
  {
    ScopedEnv env("FLOWVANE_SERIES_TOOL", FV_SOURCE_DIR "/tests/tools/flowvane-get-series");
    EXPECT_EQ(GetFlowvaneSeries(), "TESTSERIES");
  }
  {
    ScopedEnv env("FLOWVANE_SERIES_TOOL", "/nonexistent/flowvane-get-series");
    LogCapture capture;
    EXPECT_EQ(GetFlowvaneSeries(), "UNKNOWN");
    // Said once, with what to do; the shell is not asked to run what is not there.
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{
                                   "flowvane-get-series returned bogus data. It was not run: "
                                   "/nonexistent/flowvane-get-series is not an executable program "
                                   "(FLOWVANE_SERIES_TOOL names another); the series is UNKNOWN."}));
  }
}

// The marker file would appear only if some part of the path or the value ran as a shell command.
TEST(HostFacts, SeriesToolPathIsNeverInterpretedByTheShell) {
  TempDir dir;
  const std::string marker = dir.path() + "/injected";
  // A path with a quote, blanks and a command separator names one program, nothing more.
  const std::string tool = dir.write("it's a tool; touch " + marker, "#!/bin/sh\necho QUOTED\n");
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  {
    ScopedEnv env("FLOWVANE_SERIES_TOOL", tool);
    EXPECT_EQ(GetFlowvaneSeries(), "QUOTED");
  }
  {
    // This value names no executable file, so nothing runs and the series is UNKNOWN.
    ScopedEnv env("FLOWVANE_SERIES_TOOL", "true; touch " + marker);
    EXPECT_EQ(GetFlowvaneSeries(), "UNKNOWN");
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// Output comes back untrimmed, a failing command gives an empty string, and 100000 bytes of output
// are returned in full.
TEST(HostFacts, ShellCommandOutput) {
  EXPECT_EQ(ExecuteShellCommand("printf 'a\\nb'"), "a\nb");
  EXPECT_EQ(ExecuteShellCommand("exit 3"), "");
  std::string big = ExecuteShellCommand("head -c 100000 /dev/zero | tr '\\0' x");
  EXPECT_EQ(big.size(), 100000u);
}

// Only the first line is returned, without its line feed but with any carriage return. An empty
// file gives an empty id with no warning, while a missing file also gives an empty id but logs the
// path.
TEST(HostFacts, FirstLineAndMachineId) {
  FakeHost host;
  struct Case {
    const char* content;  // nullptr: no file
    const char* id;
    bool warning;
  };
  const Case cases[] = {
      {"abc\n", "abc", false},
      {"abc", "abc", false},
      {"", "", false},
      {"a b\r\nsecond\n", "a b\r", false},
      {nullptr, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(none)");
    const std::string path = host.root().path() + "/etc/machine-id";
    std::filesystem::remove(path);
    if (c.content) host.machineId(c.content);
    LogCapture capture;
    EXPECT_EQ(GetMachineId(), c.id);
    EXPECT_EQ(capture.contains("Cannot read '" + path + "'"), c.warning);
  }
}

// Without KQCONFPATH the result is empty, and the ERROR line is written again on each call. With a
// folder, only the first line of server.uuid is returned, and its content is not checked.
TEST(HostFacts, ServiceUUID) {
  {
    ScopedEnv env("KQCONFPATH", nullptr);
    LogCapture capture;
    EXPECT_EQ(GetServiceUUID(), "");
    EXPECT_EQ(GetServiceUUID(), "");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u) << "logged on every call";
    EXPECT_EQ(lines[0], Logging::LogLine(Logging::ERROR,
                                         "The environment variable 'KQCONFPATH' is not defined. Service UUID "
                                         "will be an empty string!"));
  }
  ConfigDir config;
  {
    LogCapture capture;
    EXPECT_EQ(GetServiceUUID(), "");
    EXPECT_TRUE(capture.contains("Cannot read '" + config.path() + "/server.uuid'"));
  }
  config.write("server.uuid", "not-checked-at-all\nmore\n");
  EXPECT_EQ(GetServiceUUID(), "not-checked-at-all");
}

TEST(HostFacts, CapturePath) {
  {
    ScopedEnv env("KQDATACAPTUREPATH", nullptr);
    EXPECT_EQ(GetCapturePath(), "");
  }
  ScopedEnv env("KQDATACAPTUREPATH", "/var/tmp/captures");
  EXPECT_EQ(GetCapturePath(), "/var/tmp/captures");
}

// A CPU is kept only when it is the first entry of its sibling list. For example, 8 and 9 drop out
// because their lists start at 0 and 1, and 3 drops out because "2-3" starts at 2. The result is
// sorted, and an unknown node gives an empty list.
TEST(HostFacts, CoreListTakesOneCPUPerPhysicalCore) {
  FakeHost host;
  host.cpu(0, 0, "0,8").cpu(0, 8, "0,8").cpu(0, 1, "1,9").cpu(0, 9, "1,9");
  host.cpu(1, 2, "2-3").cpu(1, 3, "2-3").cpu(1, 10, "10").cpu(1, 4, "4");
  EXPECT_EQ(GetCoreList(0), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(GetCoreList(1), (std::vector<std::uint32_t>{2, 4, 10}));  // numeric order
  EXPECT_EQ(GetCoreList(7), std::vector<std::uint32_t>{});
}

// Only folders named node followed by digits count, so nodeX and node2a are ignored. The count is
// cached, and calling SetHostRoot again, even with the same path, makes the next call recount; a
// root with no node folders gives 0.
TEST(HostFacts, NumaNodeCountIsComputedOncePerHost) {
  FakeHost host;
  host.node(0, 0, 1).node(1, 2, 3);
  host.root().write("sys/bus/node/devices/nodeX/cpu0/topology/thread_siblings_list", "0\n");
  host.root().write("sys/bus/node/devices/node2a", "");
  EXPECT_EQ(GetNumberOfNumaNodes(), 2u);
  host.node(2, 4, 5);
  EXPECT_EQ(GetNumberOfNumaNodes(), 2u) << "kept from the first call";
  SetHostRoot(host.root().path());
  EXPECT_EQ(GetNumberOfNumaNodes(), 3u);
  SetHostRoot(host.root().path() + "/nothing");
  EXPECT_EQ(GetNumberOfNumaNodes(), 0u);
}

// The interface name becomes a PCI address, whose numa_node file is read. A name that gives no
// address, or an address with no file, yields an empty string.
TEST(HostFacts, InterfaceNumaNodeIsReadFromItsPCIDevice) {
  FakeHost host;
  host.pciNode("0000:81:00.0", "1");
  EXPECT_EQ(GetInterfaceNumaNodeText("enp129s0f0"), "1");
  EXPECT_EQ(GetInterfaceNumaNodeText("enp3s0f0"), "");
  EXPECT_EQ(GetInterfaceNumaNodeText("virtual0"), "");
  // Whatever a name holds, it only selects a file below the PCI devices.
  EXPECT_EQ(GetInterfaceNumaNodeText("enp1s0f0; rm -rf /"), "");
}
