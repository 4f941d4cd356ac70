/*
 * Builds the full path of a named configuration file inside the folder named by the KQCONFPATH
 * environment variable; when that variable is unset, it logs a critical error and throws.
 */
#include <Calverin/ConfigFile.h>
#include <Calverin/Logging/LogHelper.h>

#include <cstdlib>
#include <stdexcept>

namespace Calverin {

ConfigFile::ConfigFile(const std::string& fileName) {
  const char* dir = std::getenv("KQCONFPATH");
  if (!dir) {
    FV_LOG(CRITICAL) << "The environment variable 'KQCONFPATH' is not defined. No configuration file can be loaded.";
    throw std::runtime_error(
        "PATH not defined. Set KQCONFPATH to the configuration folder, the one holding flowvane_cfg.xml, "
        "port_cfg.xml and preferences.xml (config/virtual of the source tree runs two software interfaces).");
  }
  // The name is joined with one '/', so "flowvane_cfg.xml" under "/etc/fv" becomes
  // "/etc/fv/flowvane_cfg.xml".
  mFilePath = std::string(dir) + "/" + fileName;
}

}  // namespace Calverin
