#pragma once

#include <string>

namespace Calverin {

// Base of the port server's XML configuration readers. The path is the directory named
// by KQCONFPATH, "/" and the bare file name; nothing is opened until Process().
class ConfigFile {
 public:
  // Throws std::runtime_error "PATH not defined. Set KQCONFPATH ..." (after a CRITICAL line)
  // without KQCONFPATH.
  explicit ConfigFile(const std::string& fileName);
  virtual void Process() {}
  virtual ~ConfigFile() = default;

  const std::string& GetFilePath() const { return mFilePath; }

 protected:
  std::string mFilePath;
};

}  // namespace Calverin
