#pragma once

#include <Calverin/ConfigFile.h>

#include <string>

namespace Calverin {

// Reader of preferences.xml. Both flags start on; an absent element keeps a flag as it is.
class Preferences : public ConfigFile {
 public:
  explicit Preferences(const std::string& fileName);
  void Process() override;
  ~Preferences() override = default;

  bool GetCollectStatistics() const { return mCollectStatistics; }
  bool GetSoftwareTimestamping() const { return mSoftwareTimestamping; }

 private:
  bool mCollectStatistics = true;
  bool mSoftwareTimestamping = true;
};

// Only the exact text "yes" is on.
bool to_bool(const std::string& text);
std::string from_bool(bool value);

// The process-wide preferences of "preferences.xml": read once successfully, then kept.
// A failed creation or reading is tried again on the next call; exceptions pass through.
Preferences& GetPreferences();
// False (with a WARNING) when the preferences cannot be read.
bool GetStatisticsEnabled();
bool GetSoftwareTimestampingEnabled();

}  // namespace Calverin
