/*
 * Reads two yes/no flags from an XML preferences file and serves them through one process-wide
 * instance. The instance is created and read once, under a mutex, on first use. Process checks
 * that the file is well-formed before parsing it.
 */
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Preferences.h>
#include <Calverin/WellFormedXML.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <memory>
#include <mutex>

namespace Calverin {

// Only the exact text "yes" is true, so "Yes" or "true" reads as false.
bool to_bool(const std::string& text) { return text == "yes"; }
std::string from_bool(bool value) { return value ? "yes" : "no"; }

Preferences::Preferences(const std::string& fileName) : ConfigFile(fileName) {}

void Preferences::Process() {
  boost::property_tree::ptree tree;
  CheckWellFormedXML(mFilePath);
  boost::property_tree::read_xml(mFilePath, tree);
  // An absent element keeps the flag as the previous reading left it.
  mCollectStatistics = to_bool(tree.get("preferences.collectstatistics", from_bool(mCollectStatistics)));
  mSoftwareTimestamping = to_bool(tree.get("preferences.softwaretimestamping", from_bool(mSoftwareTimestamping)));
}

// If Process throws, processed stays false and the mutex is released, so the next call tries to
// read the file again.
Preferences& GetPreferences() {
  static std::mutex mutex;
  static std::unique_ptr<Preferences> instance;
  static bool processed = false;
  std::lock_guard<std::mutex> lock(mutex);
  if (!instance) instance.reset(new Preferences("preferences.xml"));
  if (!processed) {
    instance->Process();
    processed = true;
  }
  return *instance;
}

bool GetStatisticsEnabled() {
  // Any std::exception from loading the preferences is logged, and statistics are then treated as
  // disabled.
  try {
    return GetPreferences().GetCollectStatistics();
  } catch (const std::exception& e) {
    FV_LOG(WARNING) << "Failed to get preferences. Reason: " << e.what();
    return false;
  }
}

// Unlike GetStatisticsEnabled, this passes loading errors on to the caller.
bool GetSoftwareTimestampingEnabled() { return GetPreferences().GetSoftwareTimestamping(); }

}  // namespace Calverin
