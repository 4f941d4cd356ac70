#pragma once

#include "ScopedEnv.h"
#include "TempDir.h"

#include <Calverin/HostFacts.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Calverin {
namespace Testing {

// A host made of files: NUMA nodes with their cores under sys/bus/node/devices, PCI
// devices' numa_node files and etc/machine-id, in a temporary folder that the host facts
// read instead of the real root while this object lives.
class FakeHost {
 public:
  FakeHost() { SetHostRoot(mRoot.path()); }
  ~FakeHost() { SetHostRoot(""); }

  // One physical core per id, each its own thread-sibling list.
  FakeHost& node(unsigned id, unsigned firstCore, unsigned lastCore) {
    for (unsigned c = firstCore; c <= lastCore; ++c) cpu(id, c, std::to_string(c));
    // A node folder also holds files whose names begin with "cpu".
    mRoot.write(nodeDir(id) + "/cpulist", std::to_string(firstCore) + "-" + std::to_string(lastCore) + "\n");
    return *this;
  }
  // One logical CPU of a node with the text of its thread-sibling list.
  FakeHost& cpu(unsigned node, unsigned cpu, const std::string& siblings) {
    mRoot.write(nodeDir(node) + "/cpu" + std::to_string(cpu) + "/topology/thread_siblings_list", siblings + "\n");
    return *this;
  }
  FakeHost& pciNode(const std::string& pciAddress, const std::string& text) {
    mRoot.write("sys/bus/pci/devices/" + pciAddress + "/numa_node", text + "\n");
    return *this;
  }
  FakeHost& machineId(const std::string& content) {
    mRoot.write("etc/machine-id", content);
    return *this;
  }
  const TempDir& root() const { return mRoot; }

 private:
  static std::string nodeDir(unsigned id) { return "sys/bus/node/devices/node" + std::to_string(id); }
  TempDir mRoot;
};

// A configuration folder that KQCONFPATH names while it lives.
class ConfigDir {
 public:
  ConfigDir() : mEnv("KQCONFPATH", mDir.path()) {}
  std::string write(const std::string& name, const std::string& text) const { return mDir.write(name, text); }
  const std::string& path() const { return mDir.path(); }

 private:
  TempDir mDir;
  ScopedEnv mEnv;
};

}  // namespace Testing
}  // namespace Calverin
