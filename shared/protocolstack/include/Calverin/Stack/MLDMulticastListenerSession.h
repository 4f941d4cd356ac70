#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/MLDVersion.h>

#include <future>
#include <set>

namespace Calverin {
namespace Stack {

// The listening state of the port for one multicast group: the version, the filter mode and
// the source set. It reports nothing yet; the IPv6 layer reads it to know which groups the port
// listens to. Stack thread only.
class MLDMulticastListenerSession {
 public:
  MLDMulticastListenerSession(const IPv6Address& group, MLDVersion version) : mGroup(group), mVersion(version) {}

  // Throws MLDIncompatibleVersion on an MLDv1 session. The future is ready at once.
  std::future<void> IPv6MulticastListen(Internal, MLDv2FilterMode mode, const std::set<IPv6Address>& sources);

  const IPv6Address& getGroup() const { return mGroup; }
  MLDVersion getVersion() const { return mVersion; }
  MLDv2FilterMode getFilterMode() const { return mFilterMode; }
  const std::set<IPv6Address>& getSources() const { return mSources; }
  // Include with no sources is the state of not listening.
  bool isListening() const { return mFilterMode == MLDv2FilterMode::Exclude || !mSources.empty(); }

 private:
  IPv6Address mGroup;
  MLDVersion mVersion;
  MLDv2FilterMode mFilterMode = MLDv2FilterMode::Include;
  std::set<IPv6Address> mSources;
};

}  // namespace Stack
}  // namespace Calverin
