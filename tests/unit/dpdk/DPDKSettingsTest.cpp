/*
 * Checks the order in which ReadDPDKSettings applies its sources: built-in defaults first, then
 * the XML file, then environment variables. All six settings variables are unset first, so the
 * results do not depend on the shell that runs the tests. Each read is compared field by field.
 */
#include <Calverin/DPDKEnvironment.h>

#include "ScopedEnv.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace Calverin {
namespace {

using namespace Testing;

// The variables CleanEnvironment unsets before any settings are read.
const char* const kVariables[] = {"FLOWVANE_EAL_ARGS",       "FLOWVANE_DPDK_TX_POOL",        "FLOWVANE_DPDK_RX_POOL",
                                  "FLOWVANE_DPDK_STACK_POOL", "FLOWVANE_DPDK_CAPTURE_BUFFER", "FLOWVANE_LINK_SPEED_MBPS"};

// Leaves none of the settings' variables set while it lives.
struct CleanEnvironment {
  CleanEnvironment() {
    // Each ScopedEnv built with nullptr unsets its variable and is held until CleanEnvironment
    // goes away.
    for (const char* variable : kVariables) mUnset.push_back(std::make_unique<ScopedEnv>(variable, nullptr));
  }
  std::vector<std::unique_ptr<ScopedEnv>> mUnset;
};

TEST(DPDKSettingsTest, EnvironmentOverFileOverDefaults) {
  CleanEnvironment clean;
  // Without a file path the reader yields the built-in defaults.
  const DPDKSettings defaults = ReadDPDKSettings("");
  EXPECT_EQ(1152u, defaults.txPoolSize);
  EXPECT_EQ(0u, defaults.linkSpeedMbps);  // the device's own speed
  EXPECT_TRUE(defaults.extraEALArguments.empty());

  TempDir dir;
  // The EAL argument text is split on whitespace; leading, trailing and doubled spaces give no
  // empty arguments.
  const std::string file = dir.write("flowvane_cfg.xml",
                                     "<globalconfig><dpdkconfiguration><ealargs> --no-huge  -m 512 </ealargs>"
                                     "<rxpoolsize>4096</rxpoolsize><linkspeedmbps>100000</linkspeedmbps>"
                                     "</dpdkconfiguration></globalconfig>");
  const DPDKSettings fromFile = ReadDPDKSettings(file);
  EXPECT_EQ((std::vector<std::string>{"--no-huge", "-m", "512"}), fromFile.extraEALArguments);
  EXPECT_EQ(4096u, fromFile.rxPoolSize);
  EXPECT_EQ(100000u, fromFile.linkSpeedMbps);
  // Fields the file leaves out keep their defaults.
  EXPECT_EQ(1152u, fromFile.txPoolSize);

  ScopedEnv speed("FLOWVANE_LINK_SPEED_MBPS", "400000");
  ScopedEnv eal("FLOWVANE_EAL_ARGS", "--no-pci");
  // The environment wins for the two variables set; FLOWVANE_EAL_ARGS replaces the file's
  // arguments instead of adding to them, and rxPoolSize still comes from the file.
  const DPDKSettings fromEnvironment = ReadDPDKSettings(file);
  EXPECT_EQ(400000u, fromEnvironment.linkSpeedMbps);
  EXPECT_EQ(std::vector<std::string>{"--no-pci"}, fromEnvironment.extraEALArguments);
  EXPECT_EQ(4096u, fromEnvironment.rxPoolSize);
}

}  // namespace
}  // namespace Calverin
