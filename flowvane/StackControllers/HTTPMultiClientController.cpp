/*
 * Configures and runs a multi-connection HTTP client engine on a protocol stack and reports its
 * snapshots. The setters validate values and store them into Impl's engine parameters, but only
 * while the status is Configuration. start(), or a schedule through prepareSchedule and then
 * executeSchedule, runs startEngine on the stack thread, which passes the parameters to the
 * engine. As the engine's listener, Impl feeds its snapshots into HTTPMultiResults and marks
 * Finished. The status is an atomic int, so stop(), getStatus() and the stack thread can each read
 * and swap it.
 */
#include <Calverin/Controllers/HTTPMultiClientController.h>

#include "Applications/HTTP/HTTPMultiClient.h"
#include "StackControllers/HTTPMultiResults.h"
#include "StackControllers/TCPLayer.h"
#include "StackControllers/TCPOptionSettings.h"

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/ControllerThrow.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/Controllers/HTTPMultiClientStartSchedule.h>
#include <Calverin/IPAddress.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Time/Nanoseconds.h>
#include <Calverin/Stack/HTTPSupport.h>
#include <Calverin/Controllers/TCPCAASupport.h>

#include <boost/optional.hpp>

#include <atomic>
#include <sstream>

namespace Calverin {

namespace {

// Passed to ControllerRefuseAt together with a line number whenever a value is refused.
constexpr const char* kSource = "StackControllers/HTTPMultiClientController";
using Status = HTTPMultiClientController::Status;
using Engine = Stack::HTTPMultiClient;

// A size of zero passes both checks. A positive size below Engine::MinimumRequestSize is refused,
// with the minimum given as text.
void CheckSize(long size, int line) {
  if (size < 0) throw Communication::ConfigError(std::string("Size must not be negative."));
  if (size > 0 && size < Engine::MinimumRequestSize)
    ControllerRefuseAt<Communication::InvalidRequestSize>(kSource, line, "Communication::InvalidRequestSize",
                                                          std::to_string(Engine::MinimumRequestSize));
}

// A zero on either side skips the check. For example, total 1000 with session 300 leaves a
// remainder of 100 and throws, while 900 with 300 passes.
void CheckDivisible(long total, long session) {
  if (total != 0 && session != 0 && total % session != 0)
    throw Communication::ConfigError(std::string("Total size must divisible by session size."));
}

// A zero duration is accepted; only negative counts throw.
void CheckDuration(std::chrono::nanoseconds d) {
  if (d.count() < 0) throw Communication::ConfigError(std::string("Duration must not be negative."));
}

}  // namespace

// Holds the stack, the TCP layer, the engine, its parameters and its results. It registers itself
// as the engine's listener in its constructor.
class HTTPMultiClientController::Impl : public Engine::Listener {
 public:
  explicit Impl(FlowvanePortController& port)
      : mStack(port.getProtocolStack()), mTCP(AcquireTCP(mStack)), mEngine(std::make_shared<Engine>(mTCP)) {
    Stack::TCPOptions& o = mParams.mTCPOptions;
    o.mMaximumSegmentSize = 0;
    o.mSlowStartThreshold = 4194304;
    o.mCongestionAvoidanceAlgorithm = Stack::TCPCongestionAvoidanceAlgorithm::SACKWithCubic;
    o.mInitialWindowSize = 65535;
    o.mWindowScale = 7;
    o.mWindowScaleEnabled = true;
    // Runs after the window size, the scale and the scale flag are set. setReceiveWindowScale
    // reruns it whenever the scale changes.
    o.updateReceiveWindow();
    o.mSnapshotIntervalDuration = std::chrono::seconds(1);
    // The listener is registered on the stack thread, where the engine's callbacks run.
    RunOnStack(mStack, [this](Stack::Internal in) { mEngine->setListener(in, this); });
    o.mMaximumSegmentLifetime = std::chrono::seconds(1);
  }

  void ensureConfigAllowed() const {
    // Any status other than Configuration refuses, so a client that is only Scheduled already
    // rejects configuration.
    if (mStatus.load() != static_cast<int>(Status::Configuration)) throw Communication::ConfigAttemptedDuringRun();
  }

  void checkComplete() const {
    // Both remote values are required before any start. The port is checked first, so a client
    // missing both reports RemotePort.
    if (!mRemotePort) throw Communication::IncompleteConfig(std::string("RemotePort"));
    if (!mRemoteAddress) throw Communication::IncompleteConfig(std::string("RemoteIP"));
  }

  // Stack thread: starts the engine unless it has been started, stopped or finished.
  void startEngine(Stack::Internal in) {
    const int status = mStatus.load();
    // A Scheduled client still starts here. Once stop() has turned Scheduled into Stopped, a later
    // scheduled call returns without starting.
    if (status != static_cast<int>(Status::Configuration) && status != static_cast<int>(Status::Scheduled)) return;
    // The engine's empty-snapshot limit follows the history capacity set through
    // setSnapshotBufferLength.
    mEngine->setEmptySnapshotLimit(in, static_cast<std::size_t>(mResults.capacity()));
    mEngine->start(in, *mRemoteAddress, *mRemotePort, mParams);
    // Running is stored only after the engine's start call has returned.
    mStatus = static_cast<int>(Status::Running);
  }

  void onInitialSnapshotCreated(Stack::Internal, const Stack::HTTPMultiSnapshot& s) override {
    mResults.onInitialSnapshotCreated(s);
  }
  void onSnapshotCompleted(Stack::Internal, const Stack::HTTPMultiSnapshot& s) override {
    mResults.onSnapshotCompleted(s);
  }
  void onStateChanged(Stack::Internal, Engine::State state) override {
    // Only Finished is mapped. Other engine states leave the status as it is.
    if (state == Engine::State::Finished) mStatus = static_cast<int>(Status::Finished);
  }

  void finalize() {
    const auto work = [this](Stack::Internal in) {
      // The listener is detached before the stop, so the engine's later callbacks no longer reach
      // this object.
      mEngine->setListener(in, nullptr);
      mEngine->stop(in);
    };
    // With no stack thread left nothing else touches the engine.
    if (mStack.getScheduler().stopped())
      work(Stack::Internal());
    else
      RunOnStack(mStack, work);
  }

  Stack::ProtocolStack& mStack;
  Stack::TCPProtocol& mTCP;
  // Set in the controller's constructor. setInitialTimeToWait and stop() use it.
  std::shared_ptr<HTTPMultiClientStartSchedule> mSchedule;
  std::shared_ptr<Engine> mEngine;
  HTTPMultiResults mResults;
  // Stays empty until setRemoteAddress is called; checkComplete requires it, as it does
  // mRemotePort.
  boost::optional<IPAddress> mRemoteAddress;
  boost::optional<std::uint16_t> mRemotePort;
  Engine::Params mParams;
  // Holds Status values as int, so stop() and prepareSchedule can swap them with integer
  // compare-exchange.
  std::atomic<int> mStatus{static_cast<int>(Status::Configuration)};
};

HTTPMultiClientController& HTTPMultiClientController::Create(FlowvanePortController& port) {
  return port.createChild<HTTPMultiClientController>();
}

HTTPMultiClientController::HTTPMultiClientController(FlowvanePortController& port)
    : Controller<HTTPMultiClientController>(port), mImpl(std::make_unique<Impl>(port)) {
  // If the schedule child cannot be created, the engine is stopped and detached before rethrowing.
  // The destructor does not run for an object whose constructor threw.
  try {
    HTTPMultiClientStartSchedule& schedule = createChild<HTTPMultiClientStartSchedule>();
    // Keeps shared ownership of the child through the owner's shared_from_this.
    mImpl->mSchedule = std::dynamic_pointer_cast<HTTPMultiClientStartSchedule>(schedule.shared_from_this());
  } catch (...) {
    mImpl->finalize();
    throw;
  }
}

HTTPMultiClientController::~HTTPMultiClientController() = default;

void HTTPMultiClientController::setRemoteAddress(const std::string& address) {
  mImpl->ensureConfigAllowed();
  mImpl->mRemoteAddress = IPAddress::FromString(address);
}

void HTTPMultiClientController::setRemotePort(int port) {
  mImpl->ensureConfigAllowed();
  mImpl->mRemotePort = static_cast<std::uint16_t>(port);
}

void HTTPMultiClientController::setLocalPortRange(int first, int last) {
  mImpl->ensureConfigAllowed();
  // Ports are 16-bit: bounds beyond them would have the engine enumerate billions of ports.
  if (first > last || first < 0 || last > 65535) throw Communication::InvalidRangeBoundaries();
  // Equal bounds are accepted, e.g. (1024, 1024) gives a single port.
  mImpl->mParams.mLocalPortRange = {first, last};
}

std::vector<int> HTTPMultiClientController::getLocalPortRange() const {
  return {mImpl->mParams.mLocalPortRange.first, mImpl->mParams.mLocalPortRange.second};
}

void HTTPMultiClientController::setMethod(const std::string& method) {
  mImpl->ensureConfigAllowed();
  // The match is exact and case-sensitive, so "get" is refused.
  if (method == "PUT")
    mImpl->mParams.mMethod = Stack::HTTPMethod::PUT;
  else if (method == "GET")
    mImpl->mParams.mMethod = Stack::HTTPMethod::GET;
  else
    ControllerRefuseAt<Communication::InvalidConfig>(kSource, 553, "Communication::InvalidConfig", method);
}

std::string HTTPMultiClientController::getMethod() const {
  std::ostringstream os;
  // The text comes from the stream operator for HTTPMethod.
  os << mImpl->mParams.mMethod;
  return os.str();
}

void HTTPMultiClientController::setMaximumConcurrentRequests(int count) {
  mImpl->ensureConfigAllowed();
  // Zero and negative counts are refused; the cast to uint32 therefore always sees a positive
  // value.
  if (count < 1) throw Communication::ConfigError(std::string("Number of connections must be at least 1."));
  mImpl->mParams.mMaximumConcurrentRequests = static_cast<std::uint32_t>(count);
}

void HTTPMultiClientController::setMaximumConcurrentConnectionAttempts(int count) {
  mImpl->ensureConfigAllowed();
  if (count < 1)
    throw Communication::ConfigError(std::string("Maximum concurrent connection attempts must be at least 1."));
  mImpl->mParams.mMaximumConcurrentConnectionAttempts = static_cast<std::uint32_t>(count);
}

int HTTPMultiClientController::getMaximumConcurrentConnectionAttempts() const {
  return static_cast<int>(mImpl->mParams.mMaximumConcurrentConnectionAttempts);
}

void HTTPMultiClientController::setCumulativeConnectionLimit(int count) {
  mImpl->ensureConfigAllowed();
  // Zero passes here, unlike the two limits above.
  if (count < 0) throw Communication::ConfigError(std::string("Cumulative connection limit must not be negative."));
  mImpl->mParams.mCumulativeConnectionLimit = static_cast<std::uint32_t>(count);
}

void HTTPMultiClientController::setSessionRateLimit(long rate) {
  mImpl->ensureConfigAllowed();
  // A negative rate would leave every upload waiting for credit that never comes.
  if (rate < 0) throw Communication::InvalidConfig(std::to_string(rate));
  mImpl->mParams.mSessionRateLimit = rate;
}

void HTTPMultiClientController::setTotalDuration(std::chrono::nanoseconds duration) {
  mImpl->ensureConfigAllowed();
  CheckDuration(duration);
  mImpl->mParams.mTotalDuration = duration;
}

void HTTPMultiClientController::setSessionDuration(std::chrono::nanoseconds duration) {
  mImpl->ensureConfigAllowed();
  CheckDuration(duration);
  mImpl->mParams.mSessionDuration = duration;
}

void HTTPMultiClientController::setTotalSize(long size) {
  mImpl->ensureConfigAllowed();
  // The new total is checked against the stored session size, and setSessionSize checks the other
  // way round, so either order works. For example, setSessionSize(300) then setTotalSize(1000)
  // throws at the second call.
  CheckSize(size, 453);
  CheckDivisible(size, mImpl->mParams.mSessionSize);
  mImpl->mParams.mTotalSize = size;
}

void HTTPMultiClientController::setSessionSize(long size) {
  mImpl->ensureConfigAllowed();
  CheckSize(size, 488);
  CheckDivisible(mImpl->mParams.mTotalSize, size);
  mImpl->mParams.mSessionSize = size;
}

void HTTPMultiClientController::setInitialTimeToWait(std::chrono::nanoseconds wait) {
  mImpl->ensureConfigAllowed();
  // Passes the wait to the schedule as a nanosecond count.
  mImpl->mSchedule->setInitialTimeToWait(wait.count());
}

void HTTPMultiClientController::setSnapshotInterval(long nanoseconds) {
  // The interval is validated before the status, so a non-positive value throws InvalidConfig even
  // during a run.
  if (nanoseconds <= 0) throw Communication::InvalidConfig(std::string("Snapshot interval should be > 0 ns"));
  mImpl->ensureConfigAllowed();
  mImpl->mParams.mTCPOptions.mSnapshotIntervalDuration = std::chrono::nanoseconds(nanoseconds);
}

long HTTPMultiClientController::getSnapshotInterval() const {
  return static_cast<long>(mImpl->mParams.mTCPOptions.mSnapshotIntervalDuration.count());
}

void HTTPMultiClientController::setSnapshotBufferLength(long length) {
  mImpl->ensureConfigAllowed();
  // setCapacity throws before changing anything, so a refused length keeps the old capacity.
  mImpl->mResults.setCapacity(length);
}

long HTTPMultiClientController::getSnapshotBufferLength() const { return mImpl->mResults.capacity(); }

void HTTPMultiClientController::setMaximumSegmentSize(int size) {
  mImpl->ensureConfigAllowed();
  TCPOptionSettings::SetMaximumSegmentSize(mImpl->mParams.mTCPOptions, size);
}

int HTTPMultiClientController::getMaximumSegmentSize() const {
  return TCPOptionSettings::MaximumSegmentSize(mImpl->mParams.mTCPOptions);
}

void HTTPMultiClientController::setReceiveWindow(int window) {
  mImpl->ensureConfigAllowed();
  TCPOptionSettings::SetInitialWindowSize(mImpl->mParams.mTCPOptions, window);
}

int HTTPMultiClientController::getReceiveWindow() const { return mImpl->mParams.mTCPOptions.mInitialWindowSize; }
// Same setting as setReceiveWindow; both names read and write mInitialWindowSize.
void HTTPMultiClientController::setInitialWindowSize(int window) { setReceiveWindow(window); }
int HTTPMultiClientController::getInitialWindowSize() const { return getReceiveWindow(); }

void HTTPMultiClientController::setReceiveWindowScale(int scale) {
  mImpl->ensureConfigAllowed();
  // Window scale factors 0 to 14 are accepted.
  if (scale < 0 || scale > 14)
    ControllerRefuseAt<Communication::InvalidWindowScaleFactor>(kSource, 642, "Communication::InvalidWindowScaleFactor",
                                                                scale);
  mImpl->mParams.mTCPOptions.mWindowScale = static_cast<std::uint8_t>(scale);
  // Rerun because the receive window depends on the new scale.
  mImpl->mParams.mTCPOptions.updateReceiveWindow();
}

int HTTPMultiClientController::getReceiveWindowScale() const { return mImpl->mParams.mTCPOptions.mWindowScale; }

void HTTPMultiClientController::setWindowScaleEnabled(bool enabled) {
  mImpl->ensureConfigAllowed();
  TCPOptionSettings::SetWindowScaling(mImpl->mParams.mTCPOptions, enabled);
}

bool HTTPMultiClientController::isWindowScaleEnabled() const { return mImpl->mParams.mTCPOptions.mWindowScaleEnabled; }

void HTTPMultiClientController::setSlowStartThreshold(Communication::RangedValue<int, 1, 2147483647> threshold) {
  mImpl->ensureConfigAllowed();
  // RangedValue bounds the value to 1..2147483647, so the cast to uint32 keeps the number
  // unchanged.
  mImpl->mParams.mTCPOptions.mSlowStartThreshold = static_cast<std::uint32_t>(threshold.get());
}

int HTTPMultiClientController::getSlowStartThreshold() const {
  return static_cast<int>(mImpl->mParams.mTCPOptions.mSlowStartThreshold);
}

void HTTPMultiClientController::setTypeOfService(int tos) {
  mImpl->ensureConfigAllowed();
  mImpl->mParams.mTCPOptions.mTypeOfService = static_cast<std::uint8_t>(tos);
}

void HTTPMultiClientController::setFlowLabel(int label) {
  mImpl->ensureConfigAllowed();
  mImpl->mParams.mTCPOptions.mFlowLabel = static_cast<std::uint32_t>(label);
}

void HTTPMultiClientController::setCongestionAvoidanceAlgorithm(const std::string& name) {
  mImpl->ensureConfigAllowed();
  TCPOptionSettings::SetCongestionAvoidanceAlgorithm(mImpl->mParams.mTCPOptions, name);
}

std::string HTTPMultiClientController::getCongestionAvoidanceAlgorithm() const {
  return TCPOptionSettings::CongestionAvoidanceAlgorithm(mImpl->mParams.mTCPOptions);
}

void HTTPMultiClientController::start() {
  // Runs on the calling thread, so a missing address or port throws here before anything reaches
  // the stack thread.
  mImpl->checkComplete();
  Impl& impl = *mImpl;
  // A start while Running, Stopped or Finished does nothing, because startEngine checks the
  // status.
  RunOnStack(impl.mStack, [&impl](Stack::Internal in) { impl.startEngine(in); });
}

void HTTPMultiClientController::stop() {
  // The schedule is stopped first, so no scheduled start is triggered while the status changes
  // below.
  mImpl->mSchedule->stopSchedule();
  int scheduled = static_cast<int>(Status::Scheduled);
  // A client that is only Scheduled becomes Stopped without touching the engine. Its pending
  // executeSchedule then finds Stopped and returns.
  if (mImpl->mStatus.compare_exchange_strong(scheduled, static_cast<int>(Status::Stopped))) return;
  if (mImpl->mStatus.load() == static_cast<int>(Status::Running)) {
    mImpl->mEngine->stop(Stack::External());
    int running = static_cast<int>(Status::Running);
    // A compare-exchange rather than a store, so a Finished status set by the stack thread in the
    // meantime is kept. A client still in Configuration is left as it is.
    mImpl->mStatus.compare_exchange_strong(running, static_cast<int>(Status::Stopped));
  }
}

HTTPMultiClientController::Status HTTPMultiClientController::getStatus() const {
  return static_cast<Status>(mImpl->mStatus.load());
}

bool HTTPMultiClientController::isFinished() const {
  // True for Finished and for every status whose value is above it.
  return mImpl->mStatus.load() >= static_cast<int>(Status::Finished);
}

Communication::HTTP::MultiClient::Counters HTTPMultiClientController::getResultSnapshot() const {
  Impl& impl = *mImpl;
  const Stack::HTTPMultiSnapshot copy = RunOnStack(impl.mStack, [&impl](Stack::Internal in) {
    // Triggers a snapshot first, so the copied total includes the interval in progress. The
    // conversion happens off the stack thread, on the copy.
    impl.mEngine->triggerSnapshotCreation(in, std::chrono::system_clock::now());
    return impl.mResults.result();
  });
  return HTTPMultiResults::Convert(copy, true);
}

Communication::HTTP::MultiClient::History HTTPMultiClientController::getHistory() {
  Impl& impl = *mImpl;
  return RunOnStack(impl.mStack, [&impl](Stack::Internal in) {
    const auto now = std::chrono::system_clock::now();
    // Before the engine runs there is nothing to take, so an empty history stamped with the
    // current time is returned.
    if (impl.mStatus.load() < static_cast<int>(Status::Running)) {
      Communication::HTTP::MultiClient::History empty;
      empty.mTimestamp = NanosSinceEpoch(std::chrono::system_clock::now());
      return empty;
    }
    impl.mEngine->triggerSnapshotCreation(in, now);
    // takeHistory empties both buffers, so each snapshot is returned by only one call.
    return impl.mResults.takeHistory(std::chrono::system_clock::now());
  });
}

void HTTPMultiClientController::prepareSchedule(Stack::External, HTTPMultiClientStartSchedule&) {
  // Throws before the status changes, so an incomplete client never becomes Scheduled.
  mImpl->checkComplete();
  // Only a client being configured waits for its start: one that ran keeps its status.
  int configuration = static_cast<int>(Status::Configuration);
  mImpl->mStatus.compare_exchange_strong(configuration, static_cast<int>(Status::Scheduled));
}

void HTTPMultiClientController::executeSchedule(Stack::Internal in, HTTPMultiClientStartSchedule&) {
  // Runs on the stack thread; startEngine decides whether the engine really starts.
  mImpl->startEngine(in);
}

void HTTPMultiClientController::do_finalize() { mImpl->finalize(); }

}  // namespace Calverin
