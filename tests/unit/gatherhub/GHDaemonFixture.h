#pragma once

#include <Calverin/GHDaemon.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace Calverin {
namespace Testing {

// A file with the given text, removed with the object.
class TextFile {
 public:
  explicit TextFile(const std::string& text) {
    char name[] = "/tmp/gatherhub-test-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp");
    close(fd);
    mPath = name;
    std::ofstream(mPath, std::ios::binary) << text;
  }
  ~TextFile() { std::remove(mPath.c_str()); }
  const std::string& path() const { return mPath; }

 private:
  std::string mPath;
};

// The daemon object, built from test identity files and destroyed afterwards; it never
// opens a socket unless a test calls startup().
class DaemonInstance {
 public:
  DaemonInstance(const std::string& machineIdFile, const std::string& uuidFile) {
    setenv("GATHERHUB_MACHINE_ID_FILE", machineIdFile.c_str(), 1);
    setenv("GATHERHUB_UUID_FILE", uuidFile.c_str(), 1);
    GHDaemon::CreateInstance();
  }
  ~DaemonInstance() {
    GHDaemon::DestroyInstance();
    unsetenv("GATHERHUB_MACHINE_ID_FILE");
    unsetenv("GATHERHUB_UUID_FILE");
  }
  GHDaemon& operator*() const { return GHDaemon::Instance(); }
  GHDaemon* operator->() const { return &GHDaemon::Instance(); }
};

}  // namespace Testing
}  // namespace Calverin
