/*
 * While alive, it sets the log threshold and installs a flush function on the Logger singleton
 * that appends each line under a mutex. The destructor installs an empty FlushFunction and
 * restores the threshold read at construction. Each query copies the lines under the lock and then
 * searches the copy.
 */
#pragma once

#include <Calverin/Logging/LogHelper.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace Calverin {
namespace Testing {

// Collects every log line while it lives (thread-safe), with the threshold it was given;
// restores an empty flush function and the previous threshold afterwards.
class LogCapture {
 public:
  explicit LogCapture(Logging::LogLevel treshold = Logging::TRACE)
      : mPrevious(Logging::Detail::GetTreshold()) {
    Logging::Detail::SetTreshold(treshold);
    // The lambda captures this, and the destructor replaces it before mMutex and mLines are
    // destroyed.
    Logging::Logger::Instance().setFlushFunction([this](const Logging::LogLine& line) {
      std::lock_guard<std::mutex> lock(mMutex);
      mLines.push_back(line);
    });
  }
  ~LogCapture() {
    Logging::Logger::Instance().setFlushFunction(Logging::FlushFunction());
    Logging::Detail::SetTreshold(mPrevious);
  }

  // A copy taken under the lock, so callers can iterate while other threads keep logging.
  std::vector<Logging::LogLine> lines() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLines;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& line : lines()) out.push_back(line.second);
    return out;
  }
  // Exact match of a whole line's text; containsSubstring matches any part.
  bool contains(const std::string& text) const {
    const auto all = texts();
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  bool containsSubstring(const std::string& part) const {
    for (const auto& t : texts())
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
  // Drops only the lines; the threshold and flush function stay in place.
  void clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.clear();
  }

 private:
  Logging::LogLevel mPrevious;
  mutable std::mutex mMutex;
  std::vector<Logging::LogLine> mLines;
};

}  // namespace Testing
}  // namespace Calverin
