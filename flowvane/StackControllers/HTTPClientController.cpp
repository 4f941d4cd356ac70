/*
 * Configures one HTTP request over the port's protocol stack, starts it directly or through a page
 * request schedule, and reports its status, TCP settings, history settings and captured reply
 * bytes. Setters write plain fields in Impl under a recursive mutex; the session and the error
 * cause sit behind a second mutex, and the capture behind a third. A start runs startConnecting on
 * the stack thread, which copies the settings under the lock and hands them to the HTTP client
 * engine. The engine's callback either stores the session and hooks its TCP callbacks or records
 * the error, and those callbacks move the status to Finished or Error.
 */
#include <Calverin/Controllers/HTTPClientController.h>

#include <Calverin/Controllers/SnapshotBufferLimit.h>

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/ControllerThrow.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/Controllers/HTTPPageRequestSchedule.h>
#include <Calverin/IPAddress.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/RPC/Serialization.h>
#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Stack/HTTPClient.h>
#include <Calverin/Stack/HTTPSession.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/TCPOptions.h>
#include <Calverin/Stack/TCPProtocol.h>
#include <Calverin/Stack/TCPSession.h>
#include <Calverin/Controllers/TCPCAASupport.h>

#include "StackControllers/HTTPClientRequestStatus.h"
#include "StackControllers/TCPLayerAcquire.h"

#include <boost/lexical_cast.hpp>

#include <chrono>
#include <mutex>
#include <random>
#include <sstream>

namespace Calverin {

namespace {

constexpr const char* kSource = "StackControllers/HTTPClientController";
// Appending stops once the capture has reached this size (one GiB); the check comes before the
// append, so a single chunk can take it past the limit.
constexpr std::size_t kMaximumCapture = std::size_t(1) << 30;
// A capture reply carries the bytes and a little framing within one message.
constexpr std::size_t kMaximumCaptureReply = RPC::MaxMessageBytes - 4096;
// This is the initial window 65535 shifted by the window scale 8 set in the constructor, 16776960,
// and becomes the default slow start threshold.
constexpr std::uint32_t kWindowThreshold = 65535u << 8;

using Communication::HTTP::RequestStatus;
using Status = RequestStatus;

std::uint32_t GetRandomUnsignedInteger() {
  // Both statics are built once, on the first call; the distribution covers the whole uint32_t
  // range.
  static std::random_device fRandomDevice("default");
  static std::uniform_int_distribution<std::uint32_t> fUniformDistribution(0, 4294967295u);
  return fUniformDistribution(fRandomDevice);
}

// Each id is its fixed prefix followed by a random decimal of up to ten digits; the two ids are
// drawn separately.
std::string GenerateUniqueClientId() { return "KQhttpC" + std::to_string(GetRandomUnsignedInteger()); }
std::string GenerateUniqueServerId() { return "KQhttpS" + std::to_string(GetRandomUnsignedInteger()); }

std::uint16_t PortOf(const std::string& text) {
  // Only decimal digits: lexical_cast would take "-1" as 65535.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) throw boost::bad_lexical_cast();
  // A value above 65535, e.g. "70000", also makes lexical_cast throw bad_lexical_cast.
  return boost::lexical_cast<std::uint16_t>(text);
}

// The host of a URI; its port (80 without one) goes to `port`, its path with the query to
// `location` (unchanged without a path).
std::string GetHostNameAndLocation(const std::string& uri, std::uint16_t& port, std::string& location) {
  const std::size_t scheme = uri.find("://");
  const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const char first = uri.at(start);
  std::string host;
  std::size_t separator = std::string::npos;
  std::size_t path = std::string::npos;
  // A bracketed IPv6 literal: the host is taken from inside the brackets, and the search for a
  // port colon starts at ']', so colons in the address are ignored. Without ']', the host runs to
  // the end and there is neither port nor path.
  if (first == '[') {
    const std::size_t close = uri.find(']', start);
    host = uri.substr(start + 1, close == std::string::npos ? std::string::npos : close - start - 1);
    if (close != std::string::npos) {
      separator = uri.find(':', close);
      path = uri.find('/', close);
    }
  } else {
    const std::size_t c = uri.find(':', start);
    const std::size_t s = uri.find('/', start);
    path = s;
    // A colon is a port separator only before the first slash, so in "h/a:b" the host is "h" and
    // there is no port.
    if (c != std::string::npos && (s == std::string::npos || c < s)) {
      host = uri.substr(start, c - start);
      separator = c;
    } else {
      host = uri.substr(start, s == std::string::npos ? std::string::npos : s - start);
    }
  }
  if (separator != std::string::npos && (path == std::string::npos || separator < path)) {
    port = PortOf(uri.substr(separator + 1, path == std::string::npos ? std::string::npos : path - separator - 1));
  } else {
    port = 80;
  }
  if (path != std::string::npos) location = uri.substr(path);
  return host;
}

std::string GetHostName(const std::string& uri) {
  // The port and location are computed and thrown away; only the host is returned.
  std::uint16_t port = 0;
  std::string location;
  return GetHostNameAndLocation(uri, port, location);
}

}  // namespace

class HTTPClientController::Impl {
 public:
  Impl(HTTPClientController& owner, FlowvanePortController& port)
      : mOwner(owner),
        mPort(port),
        mStack(port.getProtocolStack()),
        mTCP(acquire(mStack)),
        mEngine(std::make_shared<Stack::HTTPClient>(mTCP)),
        mClientId(GenerateUniqueClientId()),
        mServerId(GenerateUniqueServerId()) {
    // Defaults before any setter runs: SACK with Cubic, window scaling on with scale 8, initial
    // window 65535 with the receive window recomputed from them, the slow start threshold above
    // and the next ephemeral local port.
    mOptions.mCongestionAvoidanceAlgorithm = Stack::TCPCongestionAvoidanceAlgorithm::SACKWithCubic;
    mOptions.mWindowScaleEnabled = true;
    mOptions.mWindowScale = 8;
    mOptions.mInitialWindowSize = 65535;
    mOptions.updateReceiveWindow();
    mOptions.mSlowStartThreshold = kWindowThreshold;
    mOptions.mLocalPort = Stack::TCPProtocol::NextEphemeralPort();
  }

  ~Impl() {
    // The session and the engine go on the stack thread, where the connection may still
    // call into the session.
    if (mStack.getScheduler().stopped()) return;
    std::shared_ptr<Stack::HTTPClient> engine = std::move(mEngine);
    std::shared_ptr<Stack::HTTPSession> session = takeSession();
    // Moving the engine and the session out leaves the members empty, and the lambda resets its
    // own references on the stack thread. A failure is only logged, since an exception leaving a
    // destructor would end the program.
    try {
      RunOnStack(mStack, [engine, session](Stack::Internal) mutable {
        session.reset();
        engine.reset();
      });
    } catch (const std::exception& e) {
      FV_LOG(WARNING) << "HTTPClientController: releasing the session failed: " << e.what();
    }
  }

  static Stack::TCPProtocol& acquire(Stack::ProtocolStack& stack) {
    return *RunOnStack(stack, [&stack](Stack::Internal in) { return &AcquireTCP(in, stack); });
  }

  // Recursive, because a setter that holds it may call another that locks again: setRequestURI
  // calls setRequestPage.
  std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock<std::recursive_mutex>(mMutex); }

  void ensureConfigAllowed() const {
    if (mStatus.get() != Status::Configuration) CALVERIN_CONTROLLER_THROW0(kSource, ConfigAttemptedDuringRun);
  }

  void setStatus(Status s, const char* where) { mStatus.set(s, where); }

  // Returns a shared_ptr copy so that the caller keeps the session alive after the lock is
  // released; takeSession instead leaves mSession empty.
  std::shared_ptr<Stack::HTTPSession> session() const {
    std::lock_guard<std::mutex> l(mSessionMutex);
    return mSession;
  }
  std::shared_ptr<Stack::HTTPSession> takeSession() {
    std::lock_guard<std::mutex> l(mSessionMutex);
    return std::move(mSession);
  }
  void setCause(std::exception_ptr cause) {
    std::lock_guard<std::mutex> l(mSessionMutex);
    mErrorCause = cause;
  }
  std::exception_ptr cause() const {
    std::lock_guard<std::mutex> l(mSessionMutex);
    return mErrorCause;
  }

  // Examples with server id S and client id C: Size 1000 without a rate gives "/S/C/1000"; Time
  // 5000 with rate 10 gives "/S/C/?ns=5000&rate=10"; any other type with rate 10 gives
  // "/S/C/rate=10", and without a rate just "/S/C/".
  std::string getLocation() const {
    std::ostringstream os;
    os << "/" << mServerId << "/" << mClientId << "/";
    if (mRequestType == Stack::HTTPRequestType::Size) {
      os << mRequestValue;
      if (mRateLimit != 0) os << "?rate=" << mRateLimit;
    } else if (mRequestType == Stack::HTTPRequestType::Time) {
      os << "?ns=" << mRequestValue;
      if (mRateLimit != 0) os << "&rate=" << mRateLimit;
    } else if (mRateLimit != 0) {
      os << "rate=" << mRateLimit;
    }
    return os.str();
  }

  void logState(const char* operation) const {
    FV_LOG(TRACE) << operation << ". mRequestType: " << static_cast<std::int32_t>(mRequestType)
                  << ". RequestValue: " << mRequestValue << ". RateLimit: " << mRateLimit
                  << ". mRequestURI: " << mRequestURI << ". mRequestLocation: " << mRequestLocation;
  }

  // The schedule is held weakly and belongs to the owner as a child; once it is destroyed this
  // returns null and starts go direct again.
  std::shared_ptr<HTTPPageRequestSchedule> schedule() const { return mSchedule.lock(); }

  // At most one live schedule exists at a time; a new one receives the stored initial time to
  // wait.
  HTTPPageRequestSchedule& obtainPageRequestSchedule() {
    if (auto existing = schedule()) return *existing;
    HTTPPageRequestSchedule& made = mOwner.createChild<HTTPPageRequestSchedule>();
    mSchedule = std::dynamic_pointer_cast<HTTPPageRequestSchedule>(made.shared_from_this());
    made.setInitialTimeToWait(mInitialTimeToWait);
    return made;
  }

  IPAddress obtainRemoteIP(Stack::Internal) {
    auto l = lock();
    // An address set directly or taken from setRequestURI wins; otherwise it is parsed from the
    // host of mRequestURI and cached.
    if (mRemoteAddress) return *mRemoteAddress;
    if (mRequestURI.empty()) CALVERIN_CONTROLLER_THROW(kSource, IncompleteConfig, std::string("DestinationIP"));
    mRemoteAddress = IPAddress::FromString(GetHostName(mRequestURI));
    return *mRemoteAddress;
  }

  void startRequest(std::chrono::steady_clock::time_point now) {
    // A zero port is refused before either kind of start.
    if (mRemotePort == 0) CALVERIN_CONTROLLER_THROW(kSource, InvalidPortNumber, std::string("0"));
    // With a schedule present, the schedule drives the start and executeSchedule connects later.
    if (auto s = schedule()) {
      s->do_prepare(*s);
      s->startSchedule(now);
      return;
    }
    FV_LOG(INFO) << "HTTPClientController: starting direct request.";
    startDirectRequest();
  }

  void startDirectRequest() {
    if (schedule()) {
      FV_LOG(WARNING) << "HTTPClient was configured for scheduling. Start of direct request rejected.";
      return;
    }
    const Status status = mStatus.get();
    // Only Running is ignored; Finished and Stopped refuse a restart, and other statuses go on to
    // connect on the stack thread.
    if (status == Status::Running) {
      FV_LOG(WARNING) << "HTTPClientController: direct request already started.";
      return;
    }
    if (status == Status::Finished || status == Status::Stopped)
      CALVERIN_CONTROLLER_THROW0(kSource, HTTPRestartNotAllowed);
    RunOnStack(mStack, [this](Stack::Internal in) { startConnecting(in, obtainRemoteIP(in)); });
  }

  void prepareSchedule() {
    const Status status = mStatus.get();
    if (status == Status::Finished || status == Status::Stopped)
      CALVERIN_CONTROLLER_THROW0(kSource, HTTPRestartNotAllowed);
    FV_LOG(TRACE) << "HTTPClientController::Impl::prepareSchedule";
    // The Scheduled status is what executeSchedule checks later, so a stopRequest in between makes
    // the scheduled start a no-op.
    setStatus(Status::Scheduled, "HTTPClientController::Impl::prepareSchedule");
  }

  void executeSchedule(Stack::Internal in) {
    if (mStatus.get() == Status::Scheduled) {
      startConnecting(in, obtainRemoteIP(in));
    } else {
      FV_LOG(WARNING) << "HTTPClientController: scheduled request was canceled.";
    }
  }

  void startConnecting(Stack::Internal in, const IPAddress& address) {
    // The settings are copied under the lock into params and options, so the engine gets one
    // consistent set even if setters run meanwhile.
    setStatus(Status::Connecting, "HTTPClientController::Impl::startConnecting");
    std::weak_ptr<AbstractController> weak = mOwner.shared_from_this();
    Stack::HTTPRequestParams params;
    Stack::TCPOptions options;
    std::uint16_t port = 0;
    {
      auto l = lock();
      params.method = mMethod;
      params.requestType = mRequestType;
      params.requestValue = mRequestValue;
      params.rate = mRateLimit;
      params.serverId = mServerId;
      params.clientId = mClientId;
      params.location = mRequestLocation;
      params.latency = mLatencyEnabled;
      params.snapshotInterval = std::chrono::nanoseconds(mHistoryInterval);
      params.snapshotHistoryLength = mHistoryLength;
      options = mOptions;
      port = mRemotePort;
    }
    mEngine->start(in, address, port, params, options,
                   [weak, this](Stack::Internal i, std::future<std::shared_ptr<Stack::HTTPSession>> result) {
                     // The weak pointer guards against a controller destroyed before the engine
                     // answers, since `this` would then dangle.
                     if (!weak.lock()) return;
                     try {
                       // get() rethrows a start failure, which lands in the catch below.
                       std::shared_ptr<Stack::HTTPSession> s = result.get();
                       setStatus(Status::Running, "HTTPClientController::Impl::startConnecting");
                       onHTTPSessionStarted(i, s);
                     } catch (...) {
                       std::exception_ptr error = std::current_exception();
                       // The cause is stored before the status becomes Error, so rethrowException,
                       // which checks the status first, finds it.
                       mOwner.post_task([this, error] {
                         setCause(error);
                         setStatus(Status::Error, "HTTPClientController::Impl::startConnecting");
                       });
                     }
                   });
  }

  void onHTTPSessionStarted(Stack::Internal in, const std::shared_ptr<Stack::HTTPSession>& s) {
    {
      std::lock_guard<std::mutex> l(mSessionMutex);
      // The session is stored before the callbacks are hooked, so hasSession and getHTTPSession
      // see it from here on.
      mSession = s;
    }
    // mCaptureEnabled is read only here, so enabling capture after the session has started does
    // not affect that session.
    if (mCaptureEnabled) {
      s->setReceiveHandler([this](Stack::Internal, const Stack::HTTPDecoder& d) {
        std::lock_guard<std::mutex> l(mCaptureMutex);
        if (mCapture.size() < kMaximumCapture) mCapture.append(reinterpret_cast<const char*>(d.data), d.size);
      });
    }
    std::weak_ptr<AbstractController> weak = mOwner.shared_from_this();
    Stack::TCPSession& tcp = *s->getTCPSession();
    tcp.setStateChangedCallback(in, [weak, this](Stack::Internal, Stack::TCPConnectionState,
                                                 Stack::TCPConnectionState state) {
      if (weak.lock()) onTCPStateChanged(state);
    });
    tcp.setResetReceivedCallback(in, [weak, this](Stack::Internal) {
      if (weak.lock()) onTCPResetReceivedByPeer();
    });
    tcp.setConnectionAbortedCallback(in, [weak, this](Stack::Internal) {
      if (weak.lock()) onTCPConnectionAborted();
    });
  }

  void onTCPStateChanged(Stack::TCPConnectionState state) {
    FV_LOG(INFO) << "HTTPClientController: TCPConnectionState changed to " << state
                 << " (meanwhile mRequestStatus=" << mStatus.get() << ")";
    // Only statuses whose value is at most Running's become Finished, so a stopped or failed
    // request keeps its status; CLOSED and TIME_WAIT both count as an ended connection.
    if (static_cast<std::int32_t>(mStatus.get()) <= static_cast<std::int32_t>(Status::Running) &&
        (state == Stack::TCPConnectionState::CLOSED || state == Stack::TCPConnectionState::TIME_WAIT))
      setStatus(Status::Finished, "HTTPClientController::Impl::onTCPStateChanged");
  }

  void onTCPResetReceivedByPeer() {
    FV_LOG(WARNING) << "HTTPClientController: TCP connection was reset. Going to ERROR state.";
    // The cause is set before the status, as in startConnecting, so a reader that sees Error finds
    // it.
    setCause(std::make_exception_ptr(Communication::TCPConnectionResetByPeer()));
    setStatus(Status::Error, "HTTPClientController::Impl::onTCPResetReceivedByPeer");
  }

  void onTCPConnectionAborted() {
    FV_LOG(WARNING) << "HTTPClientController: TCP connection was aborted. Going to ERROR state.";
    setCause(std::make_exception_ptr(Communication::TCPConnectionAborted()));
    setStatus(Status::Error, "HTTPClientController::Impl::onTCPConnectionAborted");
  }

  void stopRequest() {
    // The schedule is stopped first so it cannot start a connection after the status below has
    // changed.
    if (auto s = schedule()) s->stopSchedule();
    const Status status = mStatus.get();
    // The engine is stopped only while a request is scheduled or under way; Configuration,
    // Finished, Stopped and Error stay as they are.
    if (status == Status::Scheduled || status == Status::Connecting || status == Status::Running) {
      mEngine->stop(Stack::External());
      setStatus(Status::Stopped, "HTTPClientController::Impl::stopRequest");
    }
  }

  HTTPClientController& mOwner;
  FlowvanePortController& mPort;
  Stack::ProtocolStack& mStack;
  Stack::TCPProtocol& mTCP;
  std::shared_ptr<Stack::HTTPClient> mEngine;
  HTTPRequestStatusWrapper mStatus;
  const std::string mClientId;
  const std::string mServerId;
  // Zero means unset and is refused by startRequest.
  std::uint16_t mRemotePort = 0;
  // Set by setRemoteAddress or setRequestURI, or filled lazily by obtainRemoteIP.
  boost::optional<IPAddress> mRemoteAddress;
  Stack::HTTPRequestType mRequestType = Stack::HTTPRequestType::Size;
  std::string mRequestLocation;
  std::int64_t mRequestValue = 0;
  std::int64_t mRateLimit = 0;
  std::string mRequestURI;
  Stack::HTTPMethod mMethod = Stack::HTTPMethod::GET;
  bool mCaptureEnabled = false;
  mutable std::mutex mCaptureMutex;
  std::string mCapture;
  bool mLatencyEnabled = false;
  std::int64_t mInitialTimeToWait = 0;
  std::weak_ptr<HTTPPageRequestSchedule> mSchedule;
  // One second in nanoseconds, with six snapshots of history by default.
  std::int64_t mHistoryInterval = 1000000000;
  std::int64_t mHistoryLength = 6;
  Stack::TCPOptions mOptions;

 private:
  // Settings are written here and read by a scheduled start on the stack thread.
  mutable std::recursive_mutex mMutex;
  mutable std::mutex mSessionMutex;
  std::shared_ptr<Stack::HTTPSession> mSession;
  std::exception_ptr mErrorCause;
};

HTTPClientController& HTTPClientController::Create(FlowvanePortController& port) {
  // The port creates the controller as its child and owns it; the reference stays valid while the
  // port keeps it.
  return port.createChild<HTTPClientController>();
}

HTTPClientController::HTTPClientController(FlowvanePortController& port)
    : Controller<HTTPClientController>(port), mImpl(std::make_unique<Impl>(*this, port)) {}

HTTPClientController::~HTTPClientController() = default;

std::string HTTPClientController::getClientId() const { return mImpl->mClientId; }
std::string HTTPClientController::getServerId() const { return mImpl->mServerId; }
std::string HTTPClientController::getServerClientId() const { return mImpl->mServerId + "/" + mImpl->mClientId; }

void HTTPClientController::setRemoteAddress(const std::string& text) {
  // The text is parsed before the lock is taken, so a bad address throws without changing
  // anything.
  const IPAddress address = IPAddress::FromString(text);
  auto l = mImpl->lock();
  mImpl->mRemoteAddress = address;
}

std::string HTTPClientController::getRemoteAddress() {
  // The address is read on the stack thread, so resolving it from the URI happens there too.
  return RunOnStack(mImpl->mStack, [this](Stack::Internal in) { return mImpl->obtainRemoteIP(in).toString(); });
}

void HTTPClientController::setRemotePort(int port) {
  // The checks go in order: range, then an unchanged value returns even during a run, then a run
  // refuses, then zero is refused. E.g. setting 80 while 80 is already set during a run returns
  // silently.
  if (port > 65535 || port < 0) CALVERIN_CONTROLLER_THROW(kSource, InvalidConfig, port);
  if (port == mImpl->mRemotePort) return;
  if (mImpl->mStatus.get() != Status::Configuration) CALVERIN_CONTROLLER_THROW(kSource, ConfigAttemptedDuringRun, port);
  if (port == 0) CALVERIN_CONTROLLER_THROW(kSource, InvalidPortNumber, port);
  auto l = mImpl->lock();
  mImpl->mRemotePort = static_cast<std::uint16_t>(port);
}

int HTTPClientController::getRemotePort() const { return mImpl->mRemotePort; }

void HTTPClientController::setRequestURI(const std::string& uri) {
  // The split below needs a character at its start.
  if (uri.empty()) CALVERIN_CONTROLLER_THROW(kSource, InvalidConfig, uri);
  auto l = mImpl->lock();
  mImpl->mRequestType = Stack::HTTPRequestType::URI;
  mImpl->mRequestValue = 0;
  mImpl->mRequestURI = uri;
  std::string location;
  // The port is written straight into mRemotePort, without the checks of setRemotePort, so a URI
  // without a port sets 80. A URI without a path leaves location empty, and setRequestPage then
  // throws InvalidConfig.
  const std::string host = GetHostNameAndLocation(uri, mImpl->mRemotePort, location);
  mImpl->mRemoteAddress = IPAddress::FromString(host);
  setRequestPage(location);
  mImpl->logState("setRequestURI");
}

std::string HTTPClientController::getRequestURI() const {
  auto l = mImpl->lock();
  return mImpl->mRequestURI;
}

void HTTPClientController::setRequestPage(const std::string& page) {
  if (page.empty()) CALVERIN_CONTROLLER_THROW(kSource, InvalidConfig, page);
  auto l = mImpl->lock();
  mImpl->mRequestType = Stack::HTTPRequestType::URI;
  mImpl->mRequestValue = 0;
  // A missing leading slash is added, e.g. "a/b" becomes "/a/b".
  mImpl->mRequestLocation = page[0] == '/' ? page : "/" + page;
}

std::string HTTPClientController::getRequestPage() const {
  auto l = mImpl->lock();
  return mImpl->mRequestLocation;
}

void HTTPClientController::setLocalPort(int port) {
  // Unlike the remote port, zero is accepted here.
  if (port > 65535 || port < 0) CALVERIN_CONTROLLER_THROW(kSource, InvalidConfig, port);
  if (port == mImpl->mOptions.mLocalPort) return;
  if (mImpl->mStatus.get() != Status::Configuration) CALVERIN_CONTROLLER_THROW(kSource, ConfigAttemptedDuringRun, port);
  auto l = mImpl->lock();
  mImpl->mOptions.mLocalPort = static_cast<std::uint16_t>(port);
}

int HTTPClientController::getLocalPort() const { return mImpl->mOptions.mLocalPort; }

void HTTPClientController::setRequestSize(long size) {
  FV_LOG(TRACE) << "HTTPClientController::setRequestSize: " << size;
  // Sizes below 500 are refused, and the limit goes into the error.
  if (size < 500) CALVERIN_CONTROLLER_THROW(kSource, InvalidRequestSize, std::string("500"));
  auto l = mImpl->lock();
  mImpl->mRequestType = Stack::HTTPRequestType::Size;
  mImpl->mRequestValue = size;
  mImpl->mRequestURI.clear();
  mImpl->mRequestLocation = mImpl->getLocation();
  mImpl->logState("setRequestSize");
}

void HTTPClientController::setRequestDuration(long nanoseconds) {
  FV_LOG(TRACE) << "HTTPClientController::setRequestDuration: " << nanoseconds;
  // The duration is stored without a check.
  auto l = mImpl->lock();
  mImpl->mRequestType = Stack::HTTPRequestType::Time;
  mImpl->mRequestValue = nanoseconds;
  mImpl->mRequestURI.clear();
  mImpl->mRequestLocation = mImpl->getLocation();
  mImpl->logState("setRequestDuration");
}

void HTTPClientController::setRateLimit(long rate) {
  FV_LOG(TRACE) << "HTTPClientController::setRateLimit: " << rate;
  // A negative rate would stall the sender's token bucket.
  if (rate < 0) CALVERIN_CONTROLLER_THROW(kSource, InvalidConfig, rate);
  auto l = mImpl->lock();
  mImpl->mRateLimit = rate;
  // The location is rebuilt from the current request type, so after setRequestURI a rate call
  // replaces that page with a generated location.
  mImpl->mRequestURI.clear();
  mImpl->mRequestLocation = mImpl->getLocation();
  mImpl->logState("setRateLimit");
}

void HTTPClientController::setMethod(const std::string& method) {
  auto l = mImpl->lock();
  // Only "PUT" and "GET", in that exact case, are accepted.
  if (method == "PUT")
    mImpl->mMethod = Stack::HTTPMethod::PUT;
  else if (method == "GET")
    mImpl->mMethod = Stack::HTTPMethod::GET;
  else
    CALVERIN_CONTROLLER_THROW(kSource, InvalidConfig, method);
}

std::string HTTPClientController::getMethod() const {
  return mImpl->mMethod == Stack::HTTPMethod::PUT ? "PUT" : "GET";
}

void HTTPClientController::setMaximumSegmentSize(int size) {
  // A running request is refused before the value is checked.
  mImpl->ensureConfigAllowed();
  if (size < 1 || size > 65535)
    throw Communication::ConfigError(std::string("Maximum segment size should be a value between 1 and 65535."));
  auto l = mImpl->lock();
  mImpl->mOptions.mMaximumSegmentSize = static_cast<std::uint16_t>(size);
}

std::uint16_t HTTPClientController::getMaximumSegmentSize() const {
  // Zero means unset and is reported as 65535.
  return mImpl->mOptions.mMaximumSegmentSize ? mImpl->mOptions.mMaximumSegmentSize : 65535;
}

void HTTPClientController::setReceiveWindow(int window) {
  auto l = mImpl->lock();
  // There is no range check here; the value is narrowed to 16 bits before the receive window is
  // recomputed from it and the scale.
  mImpl->mOptions.mInitialWindowSize = static_cast<std::uint16_t>(window);
  mImpl->mOptions.updateReceiveWindow();
}

std::uint16_t HTTPClientController::getReceiveWindow() const { return mImpl->mOptions.mInitialWindowSize; }

void HTTPClientController::setReceiveWindowScale(int scale) {
  // Scales from 0 to 14 are accepted.
  if (scale < 0 || scale > 14) CALVERIN_CONTROLLER_THROW(kSource, InvalidWindowScaleFactor, scale);
  auto l = mImpl->lock();
  mImpl->mOptions.mWindowScale = static_cast<std::uint8_t>(scale);
  mImpl->mOptions.updateReceiveWindow();
}

std::uint8_t HTTPClientController::getReceiveWindowScale() const { return mImpl->mOptions.mWindowScale; }

void HTTPClientController::setWindowScaleEnabled(bool enabled) {
  auto l = mImpl->lock();
  mImpl->mOptions.mWindowScaleEnabled = enabled;
  mImpl->mOptions.updateReceiveWindow();
}

bool HTTPClientController::isWindowScaleEnabled() const { return mImpl->mOptions.mWindowScaleEnabled; }

void HTTPClientController::setSlowStartThreshold(Communication::RangedValue<int, 1, 2147483647> threshold) {
  auto l = mImpl->lock();
  // RangedValue holds the value within 1 to 2147483647, so the cast to uint32_t keeps it
  // unchanged.
  mImpl->mOptions.mSlowStartThreshold = static_cast<std::uint32_t>(threshold.get());
}

int HTTPClientController::getSlowStartThreshold() const { return static_cast<int>(mImpl->mOptions.mSlowStartThreshold); }

void HTTPClientController::setTypeOfService(int tos) {
  auto l = mImpl->lock();
  // Narrowed to 8 bits, with no range check.
  mImpl->mOptions.mTypeOfService = static_cast<std::uint8_t>(tos);
}

void HTTPClientController::setFlowLabel(int label) {
  auto l = mImpl->lock();
  mImpl->mOptions.mFlowLabel = static_cast<std::uint32_t>(label);
}

void HTTPClientController::setCongestionAvoidanceAlgorithm(const std::string& name) {
  const auto algorithm = Communication::TCP::ConvertCongestionAvoidanceAlgorithm(name);
  auto l = mImpl->lock();
  mImpl->mOptions.mCongestionAvoidanceAlgorithm = algorithm;
}

std::string HTTPClientController::getCongestionAvoidanceAlgorithm() const {
  return Communication::TCP::ConvertCongestionAvoidanceAlgorithm(mImpl->mOptions.mCongestionAvoidanceAlgorithm);
}

// Statistics need a positive interval and room for the open snapshot.
void HTTPClientController::setHistoryIntervalDuration(long nanoseconds) {
  mImpl->ensureConfigAllowed();
  // Zero or a negative interval is refused.
  if (nanoseconds <= 0) CALVERIN_CONTROLLER_THROW(kSource, InvalidConfig, nanoseconds);
  auto l = mImpl->lock();
  mImpl->mHistoryInterval = nanoseconds;
}

void HTTPClientController::setHistoryBufferLength(long length) {
  mImpl->ensureConfigAllowed();
  // The length must be positive and accepted by FitsSnapshotBuffer.
  if (length <= 0 || !FitsSnapshotBuffer(length)) CALVERIN_CONTROLLER_THROW(kSource, InvalidConfig, length);
  auto l = mImpl->lock();
  mImpl->mHistoryLength = length;
}

void HTTPClientController::setTcpHistoryIntervalDuration(long nanoseconds) {
  mImpl->ensureConfigAllowed();
  if (nanoseconds <= 0) CALVERIN_CONTROLLER_THROW(kSource, InvalidConfig, nanoseconds);
  auto l = mImpl->lock();
  // The TCP history settings go into mOptions, which are handed to the engine at the next
  // connection.
  mImpl->mOptions.mSnapshotIntervalDuration = std::chrono::nanoseconds(nanoseconds);
}

void HTTPClientController::setTcpHistoryBufferLength(long length) {
  mImpl->ensureConfigAllowed();
  if (length <= 0 || !FitsSnapshotBuffer(length)) CALVERIN_CONTROLLER_THROW(kSource, InvalidConfig, length);
  auto l = mImpl->lock();
  mImpl->mOptions.mSnapshotBufferLength = static_cast<std::uint64_t>(length);
}

long HTTPClientController::getHistoryIntervalDuration() const { return mImpl->mHistoryInterval; }
long HTTPClientController::getHistoryBufferLength() const { return mImpl->mHistoryLength; }
long HTTPClientController::getTcpHistoryIntervalDuration() const {
  return static_cast<long>(mImpl->mOptions.mSnapshotIntervalDuration.count());
}
long HTTPClientController::getTcpHistoryBufferLength() const {
  return static_cast<long>(mImpl->mOptions.mSnapshotBufferLength);
}

// Takes effect only at the next session start, where onHTTPSessionStarted reads it.
void HTTPClientController::setCaptureEnabled(bool enabled) { mImpl->mCaptureEnabled = enabled; }

std::string HTTPClientController::getCapture() const {
  std::lock_guard<std::mutex> l(mImpl->mCaptureMutex);
  // A longer capture is cut short in the reply but kept whole.
  return mImpl->mCapture.substr(0, kMaximumCaptureReply);
}

void HTTPClientController::clearCapture() {
  std::lock_guard<std::mutex> l(mImpl->mCaptureMutex);
  // Swapping with an empty string frees the buffer's memory as well as its contents.
  std::string().swap(mImpl->mCapture);
}

void HTTPClientController::setLatencyEnabled(bool enabled) {
  auto l = mImpl->lock();
  mImpl->mLatencyEnabled = enabled;
}

void HTTPClientController::startRequest() { mImpl->startRequest(std::chrono::steady_clock::now()); }
void HTTPClientController::stopRequest() { mImpl->stopRequest(); }

Communication::HTTP::RequestStatus HTTPClientController::getRequestStatus() const { return mImpl->mStatus.get(); }

bool HTTPClientController::isFinished() const {
  const Status s = mImpl->mStatus.get();
  // Stopped and Error count as finished, as well as Finished.
  return s == Status::Finished || s == Status::Stopped || s == Status::Error;
}

bool HTTPClientController::hasSession() const { return mImpl->session() != nullptr; }

void HTTPClientController::rethrowException() const {
  // Returns quietly unless the status is Error, and also when an error has no stored cause.
  if (mImpl->mStatus.get() != Status::Error) return;
  if (std::exception_ptr cause = mImpl->cause()) std::rethrow_exception(cause);
}

Stack::HTTPSession& HTTPClientController::getHTTPSession() const {
  if (auto s = mImpl->session()) return *s;
  // When there is no session, the stored cause of an error is thrown first; otherwise
  // SessionUnavailable.
  rethrowException();
  CALVERIN_CONTROLLER_THROW0(kSource, SessionUnavailable);
}

HTTPPageRequestSchedule& HTTPClientController::createPageRequestSchedule() { return mImpl->obtainPageRequestSchedule(); }

void HTTPClientController::setRequestStartType(Communication::HTTP::RequestStartType type) {
  // Direct destroys any schedule, Scheduled creates one if there is none, and any other value does
  // nothing.
  if (type == Communication::HTTP::RequestStartType::Direct) {
    if (auto s = mImpl->schedule()) s->destroy();
  } else if (type == Communication::HTTP::RequestStartType::Scheduled) {
    mImpl->obtainPageRequestSchedule();
  }
}

void HTTPClientController::setInitialTimeToWait(long nanoseconds) {
  // Stored for schedules made later and passed on to an existing one.
  mImpl->mInitialTimeToWait = nanoseconds;
  if (auto s = mImpl->schedule()) s->setInitialTimeToWait(nanoseconds);
}

// Called by the schedule before it starts.
void HTTPClientController::prepareSchedule(Stack::External, HTTPPageRequestSchedule&) { mImpl->prepareSchedule(); }

// Called by the schedule on the stack thread when its start time comes.
void HTTPClientController::executeSchedule(Stack::Internal in, HTTPPageRequestSchedule&) { mImpl->executeSchedule(in); }

// Finalizing stops the schedule and any request that is scheduled or under way.
void HTTPClientController::do_finalize() { stopRequest(); }

}  // namespace Calverin
