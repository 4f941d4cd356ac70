#pragma once

// The daemon's build identification and the device-protocol version it announces.

#include <cstdint>
#include <string>

namespace Calverin {

std::string versionString();

// Long: two lines with version, branch, build number, date and time.
// Short (for scripts): version, revision, date and time, build number and branch on five
// lines, without a newline after the branch.
std::string versionBanner(bool shortForm);

std::int32_t heartbeatProtocolVersion();

}  // namespace Calverin
