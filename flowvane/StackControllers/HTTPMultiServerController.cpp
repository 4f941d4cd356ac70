/*
 * Configures and runs a multi-connection HTTP server engine on a protocol stack and reports its
 * snapshots. The setters write into Impl's server parameters and are refused while mRunning is
 * set. start() copies the parameters and starts the engine on the stack thread; stop() stops the
 * engine and clears mRunning. As the engine's listener, Impl feeds snapshots into
 * HTTPMultiResults, and result and history reads run on the stack thread. The engine is stopped
 * and detached at finalisation and again in the destructor.
 */
#include <Calverin/Controllers/HTTPMultiServerController.h>

#include "Applications/HTTP/HTTPMultiServer.h"
#include "StackControllers/HTTPMultiResults.h"
#include "StackControllers/TCPLayerAcquire.h"
#include "StackControllers/TCPOptionSettings.h"

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/ControllerThrow.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Controllers/TCPCAASupport.h>

#include <atomic>

namespace Calverin {

namespace {

constexpr const char* kSource = "StackControllers/HTTPMultiServerController";
using Engine = Stack::HTTPMultiServer;

}  // namespace

class HTTPMultiServerController::Impl : public Engine::Listener {
 public:
  explicit Impl(FlowvanePortController& port)
      : mPort(port), mStack(&port.getProtocolStack()), mTCP(acquire(*mStack)),
        mServer(std::make_shared<Engine>(Stack::External(), mTCP)) {
    Stack::TCPOptions& o = mParams.mTCPOptions;
    // Local port 0 is the default until setPort is called.
    o.mLocalPort = 0;
    o.mMaximumSegmentSize = 0;
    o.mCongestionAvoidanceAlgorithm = Stack::TCPCongestionAvoidanceAlgorithm::SACKWithCubic;
    o.mInitialWindowSize = 65535;
    o.mWindowScale = 7;
    o.mWindowScaleEnabled = true;
    o.updateReceiveWindow();
    o.mSlowStartThreshold = 4194304;
    o.mSnapshotIntervalDuration = std::chrono::seconds(1);
    RunOnStack(*mStack, [this](Stack::Internal in) { mServer->setListener(in, this); });
    o.mMaximumSegmentLifetime = std::chrono::seconds(1);
  }

  static Stack::TCPProtocol& acquire(Stack::ProtocolStack& stack) {
    // The lambda returns a pointer, because a lambda returning the reference would deduce a value
    // type and copy the protocol object.
    return *RunOnStack(stack, [&stack](Stack::Internal in) { return &AcquireTCPOnIPLayer(in, stack); });
  }

  void ensureStopped() const {
    // Looks only at the flag that start() sets and stop() clears, not at the engine's own status.
    if (mRunning.load()) throw Communication::ConfigAttemptedDuringRun();
  }

  void onInitialSnapshotCreated(Stack::Internal, const Stack::HTTPMultiSnapshot& s) override {
    mResults.onInitialSnapshotCreated(s);
  }
  void onSnapshotCompleted(Stack::Internal, const Stack::HTTPMultiSnapshot& s) override {
    mResults.onSnapshotCompleted(s);
  }

  void finalize() {
    const auto work = [this](Stack::Internal in) {
      // The listener is detached before the stop, so the engine's later callbacks no longer reach
      // this object.
      mServer->setListener(in, nullptr);
      mServer->stop(in);
    };
    // With no stack thread left nothing else touches the engine.
    if (mStack->getScheduler().stopped())
      work(Stack::Internal());
    else
      RunOnStack(*mStack, work);
  }

  FlowvanePortController& mPort;
  Stack::ProtocolStack* mStack;
  Stack::TCPProtocol& mTCP;
  std::shared_ptr<Engine> mServer;
  Stack::HTTPMultiServerParams mParams;
  HTTPMultiResults mResults;
  // Set by start() after the stack-thread call returns, and cleared by stop().
  std::atomic<bool> mRunning{false};
};

HTTPMultiServerController& HTTPMultiServerController::Create(FlowvanePortController& port) {
  return port.createChild<HTTPMultiServerController>();
}

HTTPMultiServerController::HTTPMultiServerController(FlowvanePortController& port)
    : Controller<HTTPMultiServerController>(port), mImpl(std::make_unique<Impl>(port)) {}

HTTPMultiServerController::~HTTPMultiServerController() {
  // The engine must be stopped before it goes, also when finalisation did not run.
  try {
    mImpl->finalize();
  } catch (const std::exception& e) {
    FV_LOG(WARNING) << "HTTPMultiServerController: stopping the server failed: " << e.what();
  }
}

void HTTPMultiServerController::start() {
  Impl& impl = *mImpl;
  // Copied on the calling thread, so setter calls made after this point do not affect the run
  // being started.
  const Stack::HTTPMultiServerParams params = impl.mParams;
  // The result is replaced on the stack thread, where the running engine writes it, and only
  // when the engine is stopped: a start while running changes nothing. The engine's first
  // snapshot of the new run takes its place, so a start whose port is taken keeps the old one.
  RunOnStack(*impl.mStack, [&impl, params](Stack::Internal in) {
    if (impl.mServer->getStatus() == Stack::HTTPMultiServerStatus::Running) return;
    // The intervals of the last run that have ended go to the histories before the new run.
    impl.mServer->triggerSnapshotCreation(in, std::chrono::system_clock::now());
    // The engine's empty-snapshot limit follows the history capacity.
    impl.mServer->setEmptySnapshotLimit(in, static_cast<std::size_t>(impl.mResults.capacity()));
    impl.mServer->start(in, params);
  });
  impl.mRunning = true;
}

void HTTPMultiServerController::stop() {
  // Stops the engine from outside the stack thread; the flag is cleared only afterwards.
  mImpl->mServer->stop(Stack::External());
  mImpl->mRunning = false;
}

void HTTPMultiServerController::do_finalize() { mImpl->finalize(); }

int HTTPMultiServerController::getStatus() const {
  // Reports 0 while the engine runs and 1 in every other engine state.
  return mImpl->mServer->getStatus() == Stack::HTTPMultiServerStatus::Running ? 0 : 1;
}

void HTTPMultiServerController::setPort(int port) {
  mImpl->ensureStopped();
  if (port > 65535) ControllerRefuseAt<Communication::InvalidConfig>(kSource, 279, "Communication::InvalidConfig", port);
  // A second check against the engine's own status, independent of mRunning.
  if (mImpl->mServer->getStatus() == Stack::HTTPMultiServerStatus::Running)
    ControllerRefuseAt<Communication::NotAllowed>(kSource, 284, "NotAllowed", std::string("setPort after start"));
  mImpl->mParams.mTCPOptions.mLocalPort = static_cast<std::uint16_t>(port);
}

int HTTPMultiServerController::getPort() const { return mImpl->mParams.mTCPOptions.mLocalPort; }

void HTTPMultiServerController::setMaximumSegmentSize(int size) {
  mImpl->ensureStopped();
  TCPOptionSettings::SetMaximumSegmentSize(mImpl->mParams.mTCPOptions, size);
}

int HTTPMultiServerController::getMaximumSegmentSize() const {
  return TCPOptionSettings::MaximumSegmentSize(mImpl->mParams.mTCPOptions);
}

void HTTPMultiServerController::setInitialWindowSize(int window) {
  mImpl->ensureStopped();
  TCPOptionSettings::SetInitialWindowSize(mImpl->mParams.mTCPOptions, window);
}

int HTTPMultiServerController::getInitialWindowSize() const { return mImpl->mParams.mTCPOptions.mInitialWindowSize; }

void HTTPMultiServerController::enableWindowScaling(bool enabled) {
  mImpl->ensureStopped();
  TCPOptionSettings::SetWindowScaling(mImpl->mParams.mTCPOptions, enabled);
}

bool HTTPMultiServerController::isWindowScalingEnabled() const {
  return mImpl->mParams.mTCPOptions.mWindowScaleEnabled;
}

void HTTPMultiServerController::setReceiveWindowScale(int scale) {
  // The unsigned cast turns a negative scale into a large value, so -1 is refused along with 15.
  // The range is checked before the running state.
  if (static_cast<unsigned>(scale) > 14)
    ControllerRefuseAt<Communication::InvalidWindowScaleFactor>(kSource, 418, "InvalidWindowScaleFactor", scale);
  mImpl->ensureStopped();
  mImpl->mParams.mTCPOptions.mWindowScale = static_cast<std::uint8_t>(scale);
  mImpl->mParams.mTCPOptions.updateReceiveWindow();
}

int HTTPMultiServerController::getWindowScaleFactor() const { return mImpl->mParams.mTCPOptions.mWindowScale; }

void HTTPMultiServerController::setSlowStartThreshold(Communication::RangedValue<int, 1, 2147483647> threshold) {
  mImpl->ensureStopped();
  mImpl->mParams.mTCPOptions.mSlowStartThreshold = static_cast<std::uint32_t>(threshold.get());
}

int HTTPMultiServerController::getSlowStartThreshold() const {
  return static_cast<int>(mImpl->mParams.mTCPOptions.mSlowStartThreshold);
}

void HTTPMultiServerController::setCongestionAvoidanceAlgorithm(const std::string& name) {
  mImpl->ensureStopped();
  TCPOptionSettings::SetCongestionAvoidanceAlgorithm(mImpl->mParams.mTCPOptions, name);
}

std::string HTTPMultiServerController::getCongestionAvoidanceAlgorithm() const {
  return TCPOptionSettings::CongestionAvoidanceAlgorithm(mImpl->mParams.mTCPOptions);
}

void HTTPMultiServerController::setSnapshotInterval(long nanoseconds) {
  // The interval is validated before the running state, so a non-positive value throws
  // InvalidConfig even during a run.
  if (nanoseconds <= 0) throw Communication::InvalidConfig(std::string("Snapshot interval should be > 0 ns"));
  mImpl->ensureStopped();
  mImpl->mParams.mTCPOptions.mSnapshotIntervalDuration = std::chrono::nanoseconds(nanoseconds);
}

long HTTPMultiServerController::getSnapshotInterval() const {
  return static_cast<long>(mImpl->mParams.mTCPOptions.mSnapshotIntervalDuration.count());
}

void HTTPMultiServerController::setSnapshotBufferLength(long length) {
  mImpl->ensureStopped();
  Impl& impl = *mImpl;
  // The histories belong to the stack thread, which may still be closing an interval.
  RunOnStack(*impl.mStack, [&impl, length](Stack::Internal) { impl.mResults.setCapacity(length); });
}

long HTTPMultiServerController::getSnapshotBufferLength() const { return mImpl->mResults.capacity(); }

Communication::HTTP::MultiClient::Counters HTTPMultiServerController::getResultSnapshot() const {
  Impl& impl = *mImpl;
  const Stack::HTTPMultiSnapshot copy = RunOnStack(*impl.mStack, [&impl](Stack::Internal in) {
    // Triggers a snapshot first, so the copied total includes the interval in progress. The
    // conversion happens off the stack thread.
    impl.mServer->triggerSnapshotCreation(in, std::chrono::system_clock::now());
    return impl.mResults.result();
  });
  return HTTPMultiResults::Convert(copy, true);
}

Communication::HTTP::MultiClient::History HTTPMultiServerController::getHistory() {
  Impl& impl = *mImpl;
  return RunOnStack(*impl.mStack, [&impl](Stack::Internal in) {
    // Unlike the client, this always triggers a snapshot, even before the first start.
    impl.mServer->triggerSnapshotCreation(in, std::chrono::system_clock::now());
    return impl.mResults.takeHistory(std::chrono::system_clock::now());
  });
}

}  // namespace Calverin
