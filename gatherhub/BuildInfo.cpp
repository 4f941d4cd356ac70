/*
 * Turns the build's version, branch, build number, revision and build date and time into strings:
 * the bare version, a banner in one of two forms, and a fixed protocol version number.
 */
#include <Calverin/BuildInfo.h>

// The build defines these; the fallbacks keep a build outside CMake working.
#ifndef GATHERHUB_VERSION
#define GATHERHUB_VERSION "0.0.0"
#endif
#ifndef GATHERHUB_BRANCH
#define GATHERHUB_BRANCH "unknown"
#endif
#ifndef GATHERHUB_BUILD_NUMBER
#define GATHERHUB_BUILD_NUMBER "0"
#endif
#ifndef GATHERHUB_REVISION
#define GATHERHUB_REVISION "unknown"
#endif
#ifndef GATHERHUB_BUILD_DATE
#define GATHERHUB_BUILD_DATE __DATE__
#endif
#ifndef GATHERHUB_BUILD_TIME
#define GATHERHUB_BUILD_TIME __TIME__
#endif

namespace Calverin {

std::string versionString() { return GATHERHUB_VERSION; }

// The short form puts one field per line (version, revision, date and time, build number, branch)
// for scripts to read; the long form is a two-line banner for people that ends in a newline.
std::string versionBanner(bool shortForm) {
  const std::string version = GATHERHUB_VERSION;
  const std::string branch = GATHERHUB_BRANCH;
  const std::string build = GATHERHUB_BUILD_NUMBER;
  const std::string date = GATHERHUB_BUILD_DATE;
  const std::string time = GATHERHUB_BUILD_TIME;
  if (shortForm) {
    return version + "\n" + GATHERHUB_REVISION + "\n" + date + " " + time + "\n" + "Build: " + build + "\n" + branch;
  }
  return "Flowvane Gather Hub " + version + " (Branch: " + branch + " Build: " + build + ")\n" + "Built on " + date +
         " at " + time + "\n";
}

// A fixed constant, independent of the build values above.
std::int32_t heartbeatProtocolVersion() { return 20210706; }

}  // namespace Calverin
