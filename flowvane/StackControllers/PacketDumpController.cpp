/*
 * Captures packets from one interface into a PacketDump whose bytes are read back in parts. The
 * Impl holds the dump configuration, which the setters may change only while no dump exists. start
 * builds a dump from that configuration and attaches it to the interface, and stop detaches and
 * frees it. do_finalize stops the dump and marks the Impl finalised, and an Impl destroyed without
 * that mark stops the dump itself. The controller sits under the root rather than under a port, so
 * its stack and port accessors throw.
 */
#include <Calverin/Controllers/PacketDumpController.h>

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Engine/Filter.h>
#include <Calverin/Engine/FlowvaneInterface.h>
#include <Calverin/FlowvaneServer.h>
#include <Calverin/HostFacts.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Engine/PacketDump.h>
#include <Calverin/Engine/PacketDumpConfig.h>
#include <Calverin/Engine/PhysicalInterfaceImpl.h>
#include <Calverin/Stack/Random.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <stdexcept>

namespace Calverin {

class PacketDumpController::Impl {
 public:
  explicit Impl(FlowvaneInterface& interface) : mInterface(interface) {
    // Every physical interface brings its pool; a file is the fallback of one without.
    mConfig.mPool = &interface.getEngine().getPCAPBufferPool();
    if (!mConfig.mPool) mConfig.mFileName = GenerateFileName(interface.getName());
  }

  ~Impl() {
    if (!mFinalized.load()) {
      FV_LOG(ERROR) << "PacketDumpController destroyed without finalisation";
      // The packet threads must not keep a dump that is about to go.
      stop();
    }
  }

  // The capture directory is looked up once per process. A random number over the full unsigned
  // long range keeps names apart, so interface eth0 with number 42 gives <path>/eth0-42.pcap.
  static std::string GenerateFileName(const std::string& interfaceName) {
    static const std::string fCapturePath = GetCapturePath();
    const unsigned long number = Stack::GetRandomNumber(0UL, std::numeric_limits<unsigned long>::max());
    return fCapturePath + "/" + interfaceName + "-" + std::to_string(number) + ".pcap";
  }

  void start() {
    // A second start while running keeps the running dump and its settings.
    if (mDump) return;
    mDump = std::make_unique<PacketDump>(mConfig);
    mInterface.addPacketDump(*mDump);
  }

  void stop() {
    if (!mDump) return;
    // Detached first: once removePacketDump returns no packet thread holds the dump.
    mInterface.removePacketDump(*mDump);
    mDump.reset();
  }

  // Config setters call this first, so a change only takes effect at the next start.
  void refuseWhileRunning() const {
    if (mDump) CALVERIN_COMMUNICATION_THROW0(Communication::ConfigAttemptedDuringRun);
  }

  FlowvaneInterface& mInterface;
  PacketDumpConfig mConfig;
  std::unique_ptr<PacketDump> mDump;
  // do_finalize sets this after the dump is stopped. The destructor reads it to tell whether it
  // must stop the dump itself.
  std::atomic<bool> mFinalized{false};
};

PacketDumpController& PacketDumpController::Create(FlowvaneInterface& interface) {
  return *new PacketDumpController(interface);
}

// The controller is built under Root() with the interface's server, not under a port controller.
PacketDumpController::PacketDumpController(FlowvaneInterface& interface)
    : Controller<PacketDumpController>(Root(), interface.getFlowvaneServer()),
      mImpl(std::make_unique<Impl>(interface)) {}

PacketDumpController::~PacketDumpController() = default;

// This controller has no protocol stack of its own, so both overloads throw.
const Stack::ProtocolStack& PacketDumpController::getProtocolStack() const {
  throw std::runtime_error("PacketDumpController::getProtocolStack: not available");
}

Stack::ProtocolStack& PacketDumpController::getProtocolStack() {
  throw std::runtime_error("PacketDumpController::getProtocolStack: not available");
}

// There is no owning port controller either, so both overloads throw.
const FlowvanePortController& PacketDumpController::getFlowvanePortController() const {
  throw std::runtime_error("PacketDumpController::getFlowvanePortController: not available");
}

FlowvanePortController& PacketDumpController::getFlowvanePortController() {
  throw std::runtime_error("PacketDumpController::getFlowvanePortController: not available");
}

// Stopping comes before the flag, so the destructor never sees the Impl as finalised while a dump
// is still attached.
void PacketDumpController::do_finalize() {
  mImpl->stop();
  mImpl->mFinalized.store(true);  // sequentially consistent
}

void PacketDumpController::start() { mImpl->start(); }
void PacketDumpController::stop() { mImpl->stop(); }
bool PacketDumpController::isRunning() const { return mImpl->mDump != nullptr; }

std::int32_t PacketDumpController::getSnapshotLength() const {
  return static_cast<std::int32_t>(mImpl->mConfig.mSnapshotLength);
}

void PacketDumpController::setSnapshotLength(std::int32_t length) {
  mImpl->refuseWhileRunning();
  // Both bounds are inclusive, so kMinimumSnapshotLength and kMaximumSnapshotLength themselves are
  // accepted.
  if (length < kMinimumSnapshotLength || length > kMaximumSnapshotLength) {
    CALVERIN_COMMUNICATION_THROW(Communication::ConfigError,
                                 "Invalid snapshot length. (Minimum is " + std::to_string(kMinimumSnapshotLength) +
                                     ". Maximum is " + std::to_string(kMaximumSnapshotLength) + ".");
  }
  mImpl->mConfig.mSnapshotLength = static_cast<std::uint32_t>(length);
}

const std::string& PacketDumpController::getFilter() const { return mImpl->mConfig.mFilter; }

void PacketDumpController::setFilter(std::string filter) {
  mImpl->refuseWhileRunning();
  // An invalid expression throws here, before the stored filter is replaced, so bad text leaves
  // the old filter in place.
  Filter::Create(filter);  // proves the text; the dump compiles its own at start
  mImpl->mConfig.mFilter = std::move(filter);
}

std::string PacketDumpController::getData(std::int32_t count) {
  // stop frees the dump, so nothing can be read once it has run.
  if (!mImpl->mDump) throw std::runtime_error("PacketDump is not active");
  // A negative count would read as a request for gigabytes.
  if (count < 0) {
    CALVERIN_COMMUNICATION_THROW(Communication::ConfigError, "Invalid byte count: " + std::to_string(count));
  }
  // The dump itself clamps to what it holds before it allocates.
  return mImpl->mDump->consume_data(std::min(static_cast<std::uint32_t>(count), kMaximumPartLength));
}

}  // namespace Calverin
