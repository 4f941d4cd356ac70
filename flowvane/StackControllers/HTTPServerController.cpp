/*
 * Runs an HTTP server on a port's protocol stack and keeps the server-side sessions it accepts,
 * keyed by a client id taken from each request's URI. Impl owns the server and the TCP options.
 * start copies the options and starts the server on the stack thread, so TCP settings made later
 * wait for the next start. Each new session gets a header callback that parses the id and, under
 * mMutex, files the session and its TCP session in two maps with the same keys. Lookups, removal
 * and the destructor take the same mutex, and work that touches the stack goes through RunOnStack.
 */
#include <Calverin/Controllers/HTTPServerController.h>

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Stack/HTTPServer.h>
#include <Calverin/Stack/HTTPSession.h>
#include <Calverin/Stack/HTTPSupport.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/TCPOptions.h>
#include <Calverin/Stack/TCPProtocol.h>
#include <Calverin/Stack/TCPSession.h>
#include <Calverin/Controllers/TCPCAASupport.h>

#include "StackControllers/TCPLayerAcquire.h"
#include "StackControllers/TCPOptionSettings.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

namespace Calverin {

namespace {

constexpr const char* kSource = "StackControllers/HTTPServerController";
// Quoted copies at most this many bytes of a header and marks any cut with an ellipsis.
constexpr std::size_t kQuotedHeaderBytes = 200;

// Clients match these refusals in the log by their fixed line numbers.
template <typename E, typename V>
[[noreturn]] void Refuse(int line, const char* name, const V& value) {
  FV_LOG(WARNING) << kSource << ":" << line << " throw " << name << "(" << value << ")";
  throw E(value);
}

// The peer's header as one printable, short line.
std::string Quoted(const std::string& text) {
  // Escapes every byte so the header fits on one log line. CR and LF become the two-character
  // escapes \r and \n, and a 0x01 byte becomes \x01. Backslash itself is written as a hex escape,
  // so a literal backslash can't be confused with one.
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < kQuotedHeaderBytes; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c < 0x20 || c >= 0x7f || c == '\\') {
      // Room for backslash, x, two hex digits and the terminator.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  // A 300-byte header yields its first 200 bytes, escaped, followed by three dots.
  if (text.size() > kQuotedHeaderBytes) out += "...";
  return out;
}

}  // namespace

// Holds the server, its TCP options and the kept sessions. Members are initialized in declaration
// order, and mTCP needs mStack while mServer needs mTCP, so that order must stay.
class HTTPServerController::Impl {
 public:
  Impl(HTTPServerController& owner, FlowvanePortController& port)
      : mPort(port), mOwner(owner), mStack(&port.getProtocolStack()), mTCP(acquire(*mStack)),
        mServer(Stack::External(), mTCP) {
    // Defaults for the next start: a window of 65535 with scale 8, and a slow-start threshold of
    // 65535 shifted left by 8, which is 16776960. updateReceiveWindow is called after the window,
    // scale and flag are set, as setReceiveWindowScale also does after a scale change.
    mOptions.mLocalPort = Stack::TCPProtocol::NextEphemeralPort();
    mOptions.mMaximumSegmentSize = 0;
    mOptions.mCongestionAvoidanceAlgorithm = Stack::TCPCongestionAvoidanceAlgorithm::SACKWithCubic;
    mOptions.mInitialWindowSize = 65535;
    mOptions.mWindowScale = 8;
    mOptions.mWindowScaleEnabled = true;
    mOptions.updateReceiveWindow();
    mOptions.mSlowStartThreshold = 65535u << 8;
    mOptions.mSnapshotIntervalDuration = std::chrono::seconds(1);
    mOptions.mSnapshotBufferLength = 6;
  }

  // Gets the TCP layer through AcquireTCPOnIPLayer on the stack thread and turns the pointer that
  // RunOnStack passes back into a reference.
  static Stack::TCPProtocol& acquire(Stack::ProtocolStack& stack) {
    return *RunOnStack(stack, [&stack](Stack::Internal in) { return &AcquireTCPOnIPLayer(in, stack); });
  }

  // Called for each new session. It defers keying the session until its full request header
  // arrives, because the client id comes from the request URI. The weak pointer makes the callback
  // do nothing once the owning controller is gone, and mMutex is held while the session is filed.
  void onSessionCreated(Stack::Internal in, Stack::HTTPSession& session) {
    std::weak_ptr<AbstractController> weak = mOwner.shared_from_this();
    session.setNotifyCompleteHeaderReceived(
        in, [weak, this](Stack::Internal i, Stack::HTTPSession& s, const std::string& header) {
          if (!weak.lock()) return;
          std::unique_lock<std::mutex> lock(mMutex);
          addSession(i, lock, s.shared_from_this(), header);
        });
  }

  // The lock parameter records that the caller holds mMutex. A header that doesn't parse aborts
  // the session and logs the escaped header. A valid session is kept only if storing is on, its
  // key is new and fewer than MaximumKeptSessions are kept. Otherwise it keeps running unkept, and
  // a full store warns only once.
  void addSession(Stack::Internal in, std::unique_lock<std::mutex>&, const std::shared_ptr<Stack::HTTPSession>& session,
                  const std::string& header) {
    std::string key;
    try {
      const Stack::InitialRequestLine line = Stack::ParseInitialRequestLine(header.data(), header.data() + header.size());
      key = ExtractServerClientId(line.uri.str());
    } catch (const std::exception& e) {
      FV_LOG(ERROR) << "Failed to parse client id. Reason: " << e.what();
    }
    // The abort comes before the storing check, so sessions with a bad id are aborted even while
    // storing is off.
    if (key.empty()) {
      session->abort(in);
      FV_LOG(ERROR) << "Failed to create server-side session because the server-client-id was invalid. "
                       "HTTP request data: "
                    << Quoted(header);
      return;
    }
    if (!mStoreSessions.load()) return;
    // On a duplicate key the first session stays in the maps and the new one is left unkept.
    if (mSessions.count(key)) {
      FV_LOG(ERROR) << "HTTPServerController: Session with key already exists.";
      return;
    }
    if (mSessions.size() >= MaximumKeptSessions) {
      if (!mWarnedFull)
        FV_LOG(WARNING) << "HTTPServerController: " << MaximumKeptSessions
                        << " sessions kept; further sessions are served but not kept.";
      mWarnedFull = true;
      return;
    }
    // Both maps get the same key, so removeHTTPSession can erase the TCP entry by the key it finds
    // in mSessions.
    mSessions.emplace(key, session);
    mTCPSessions.emplace(key, session->getTCPSession());
  }

  // Aborts every kept session but leaves it in the maps, so its id stays listed after a stop. A
  // failing abort is logged and the loop goes on to the remaining sessions. mStatus 1 marks the
  // server stopped, which lets setPort work again.
  void stop_impl(Stack::Internal in, std::unique_lock<std::mutex>&) {
    for (const auto& entry : mSessions) {
      try {
        std::shared_ptr<Stack::HTTPSession> s = entry.second;
        s->abort(in);
      } catch (const std::exception& e) {
        FV_LOG(WARNING) << "HTTPServerController: caught exception while closing session: " << e.what();
      }
    }
    mServer.stop(in);
    mStatus = 1;
  }

  void stop() {
    RunOnStack(*mStack, [this](Stack::Internal in) {
      std::unique_lock<std::mutex> lock(mMutex);
      stop_impl(in, lock);
    });
  }

  // Runs f with the server on the stack thread and returns f's result; the history getters and
  // setters read and change server state this way.
  template <typename F>
  auto onStack(F f) {
    return RunOnStack(*mStack, [this, f](Stack::Internal in) { return f(in, mServer); });
  }

  FlowvanePortController& mPort;
  HTTPServerController& mOwner;
  Stack::ProtocolStack* mStack;
  Stack::TCPProtocol& mTCP;
  Stack::HTTPServer mServer;
  std::map<std::string, std::shared_ptr<Stack::HTTPSession>> mSessions;
  std::map<std::string, std::shared_ptr<Stack::TCPSession>> mTCPSessions;
  // Set by storeSessions from any thread and read by addSession.
  std::atomic<bool> mStoreSessions{true};
  // Guarded by mMutex like the maps; it makes the full-store warning appear once.
  bool mWarnedFull = false;
  mutable std::mutex mMutex;
  // 0 while running after start, and 1 before start and after a stop. getStatus reports it, and
  // setPort refuses while it is 0.
  std::atomic<int> mStatus{1};
  Stack::TCPOptions mOptions;
};

HTTPServerController& HTTPServerController::Create(FlowvanePortController& port) {
  return port.createChild<HTTPServerController>();
}

HTTPServerController::HTTPServerController(FlowvanePortController& port)
    : Controller<HTTPServerController>(port), mImpl(std::make_unique<Impl>(*this, port)) {}

// Swaps the maps out under the lock, then drops them on the stack thread in the same task that
// stops the server. The lambda shares ownership of both maps, keeping them alive until it clears
// them. If the stack's scheduler has stopped, the server is stopped on this thread instead and the
// maps go when this function returns. Failures are logged rather than thrown, because an exception
// leaving a destructor ends the program.
HTTPServerController::~HTTPServerController() {
  Impl& impl = *mImpl;
  // The kept sessions go on the stack thread, where their connections may still call them.
  auto sessions = std::make_shared<std::map<std::string, std::shared_ptr<Stack::HTTPSession>>>();
  auto tcp = std::make_shared<std::map<std::string, std::shared_ptr<Stack::TCPSession>>>();
  {
    std::lock_guard<std::mutex> lock(impl.mMutex);
    sessions->swap(impl.mSessions);
    tcp->swap(impl.mTCPSessions);
  }
  if (!impl.mStack->getScheduler().stopped()) {
    try {
      RunOnStack(*impl.mStack, [&impl, sessions, tcp](Stack::Internal in) {
        impl.mServer.stop(in);
        sessions->clear();
        tcp->clear();
      });
    } catch (const std::exception& e) {
      FV_LOG(WARNING) << "HTTPServerController: releasing the sessions failed: " << e.what();
    }
  } else {
    // No stack thread runs any more: the engine is stopped here so that it goes down sound.
    try {
      impl.mServer.stop(Stack::Internal());
    } catch (const std::exception& e) {
      FV_LOG(WARNING) << "HTTPServerController: stopping the server failed: " << e.what();
    }
  }
}

// Takes the client id from a request path: the text after the leading slash up to, but not
// including, the third slash. For example, /abc/def/ghi gives abc/def. Both /abc/def and /abc
// throw InvalidRequestURI because the second segment never ends in a slash. An empty path, or one
// not starting with a slash, throws the same way.
std::string HTTPServerController::ExtractServerClientId(const std::string& location) {
  if (location.empty() || location[0] != '/') Refuse<Communication::InvalidRequestURI>(206, "InvalidRequestURI", location);
  std::string out;
  // State 1 collects the first segment and its closing slash; state 2 collects the second segment
  // and returns at the slash that ends it.
  int state = 1;
  for (std::size_t i = 1; i < location.size(); ++i) {
    const char c = location[i];
    if (state == 1) {
      out += c;
      if (c == '/') state = 2;
    } else {
      if (c == '/') return out;
      out += c;
    }
  }
  Refuse<Communication::InvalidRequestURI>(232, "InvalidRequestURI", location);
}

// Installs the session callback and starts the server in one stack-thread task, using a copy of
// the TCP options, then marks the controller running. If that call throws, mStatus is left as it
// was.
void HTTPServerController::start() {
  Impl& impl = *mImpl;
  std::weak_ptr<AbstractController> weak = shared_from_this();
  const Stack::TCPOptions options = impl.mOptions;
  RunOnStack(*impl.mStack, [&impl, weak, options](Stack::Internal in) {
    // Installed here, on the stack thread, so that no connection sees it half replaced.
    impl.mServer.setNotifySessionCreated([weak, &impl](Stack::Internal i, Stack::HTTPSession& s, const Stack::HTTPDecoder&) {
      if (weak.lock()) impl.onSessionCreated(i, s);
    });
    impl.mServer.start(in, options);
  });
  impl.mStatus = 0;
}

void HTTPServerController::stop() { mImpl->stop(); }
void HTTPServerController::do_finalize() { mImpl->stop(); }
int HTTPServerController::getStatus() const { return mImpl->mStatus.load(); }

// Port numbers above 65535 are refused, as is any change while the server runs. The value takes
// effect at the next start, which copies mOptions.
void HTTPServerController::setPort(int port) {
  if (port > 65535) Refuse<Communication::InvalidConfig>(346, "Communication::InvalidConfig", port);
  if (mImpl->mStatus.load() == 0) Refuse<Communication::NotAllowed>(351, "NotAllowed", std::string("setPort after start"));
  mImpl->mOptions.mLocalPort = static_cast<std::uint16_t>(port);
}

int HTTPServerController::getPort() const { return mImpl->mOptions.mLocalPort; }

// Like the other TCP option setters, this writes into mOptions and affects only the next start;
// TCPOptionSettings does any checking.
void HTTPServerController::setMaximumSegmentSize(int size) {
  TCPOptionSettings::SetMaximumSegmentSize(mImpl->mOptions, size);
}

int HTTPServerController::getMaximumSegmentSize() const { return TCPOptionSettings::MaximumSegmentSize(mImpl->mOptions); }

void HTTPServerController::setInitialWindowSize(int window) {
  TCPOptionSettings::SetInitialWindowSize(mImpl->mOptions, window);
}

int HTTPServerController::getInitialWindowSize() const { return mImpl->mOptions.mInitialWindowSize; }

void HTTPServerController::enableWindowScaling(bool enabled) {
  TCPOptionSettings::SetWindowScaling(mImpl->mOptions, enabled);
}

bool HTTPServerController::isWindowScalingEnabled() const { return mImpl->mOptions.mWindowScaleEnabled; }

// The cast to unsigned turns negative scales into large values, so one test refuses everything
// outside 0 to 14. The receive window is recomputed after the scale changes, as in the
// constructor.
void HTTPServerController::setReceiveWindowScale(int scale) {
  if (static_cast<unsigned>(scale) > 14) Refuse<Communication::InvalidWindowScaleFactor>(450, "InvalidWindowScaleFactor", scale);
  mImpl->mOptions.mWindowScale = static_cast<std::uint8_t>(scale);
  mImpl->mOptions.updateReceiveWindow();
}

int HTTPServerController::getReceiveWindowScale() const { return mImpl->mOptions.mWindowScale; }

// The threshold's declared range, 1 through 2147483647, fits in 32 unsigned bits, so this cast and
// the getter's cast back to int keep the value.
void HTTPServerController::setSlowStartThreshold(Communication::RangedValue<int, 1, 2147483647> threshold) {
  mImpl->mOptions.mSlowStartThreshold = static_cast<std::uint32_t>(threshold.get());
}

int HTTPServerController::getSlowStartThreshold() const { return static_cast<int>(mImpl->mOptions.mSlowStartThreshold); }

void HTTPServerController::setCongestionAvoidanceAlgorithm(const std::string& name) {
  TCPOptionSettings::SetCongestionAvoidanceAlgorithm(mImpl->mOptions, name);
}

std::string HTTPServerController::getCongestionAvoidanceAlgorithm() const {
  return TCPOptionSettings::CongestionAvoidanceAlgorithm(mImpl->mOptions);
}

// Statistics need a positive interval and room for the open snapshot.
void HTTPServerController::setTcpHistoryIntervalDuration(long nanoseconds) {
  if (nanoseconds <= 0) CALVERIN_COMMUNICATION_THROW(Communication::InvalidConfig, nanoseconds);
  // These Tcp history settings go into mOptions and apply from the next start, whereas the History
  // setters below change the running server at once.
  mImpl->mOptions.mSnapshotIntervalDuration = std::chrono::nanoseconds(nanoseconds);
}

long HTTPServerController::getTcpHistoryIntervalDuration() const {
  return static_cast<long>(mImpl->mOptions.mSnapshotIntervalDuration.count());
}

void HTTPServerController::setTcpHistoryBufferLength(long length) {
  if (length <= 0) CALVERIN_COMMUNICATION_THROW(Communication::InvalidConfig, length);
  mImpl->mOptions.mSnapshotBufferLength = static_cast<std::uint64_t>(length);
}

long HTTPServerController::getTcpHistoryBufferLength() const {
  return static_cast<long>(mImpl->mOptions.mSnapshotBufferLength);
}

// Applies to the running server on the stack thread straight away rather than through mOptions.
void HTTPServerController::setHistoryIntervalDuration(long nanoseconds) {
  if (nanoseconds <= 0) CALVERIN_COMMUNICATION_THROW(Communication::InvalidConfig, nanoseconds);
  mImpl->onStack([nanoseconds](Stack::Internal in, Stack::HTTPServer& s) {
    s.setSnapshotIntervalDuration(in, std::chrono::nanoseconds(nanoseconds));
  });
}

long HTTPServerController::getHistoryIntervalDuration() const {
  return mImpl->onStack([](Stack::Internal in, Stack::HTTPServer& s) {
    return static_cast<long>(s.getSnapshotIntervalDuration(in).count());
  });
}

void HTTPServerController::setHistoryBufferLength(long length) {
  if (length <= 0) CALVERIN_COMMUNICATION_THROW(Communication::InvalidConfig, length);
  mImpl->onStack([length](Stack::Internal in, Stack::HTTPServer& s) { s.setSnapshotHistoryLength(in, length); });
}

long HTTPServerController::getHistoryBufferLength() const {
  return mImpl->onStack([](Stack::Internal in, Stack::HTTPServer& s) { return s.getSnapshotHistoryLength(in); });
}

// Affects only sessions whose header arrives later; sessions already kept stay in the maps.
void HTTPServerController::storeSessions(bool store) { mImpl->mStoreSessions = store; }

// Ids come out in the map's sorted key order.
std::vector<std::string> HTTPServerController::getClientIdentifiers() const {
  std::lock_guard<std::mutex> lock(mImpl->mMutex);
  std::vector<std::string> keys;
  for (const auto& entry : mImpl->mSessions) keys.push_back(entry.first);
  return keys;
}

// The lock covers only the lookup. The map keeps its own reference until removeHTTPSession or the
// destructor takes it out.
Stack::HTTPSession& HTTPServerController::getHTTPSession(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mImpl->mMutex);
  const auto it = mImpl->mSessions.find(key);
  if (it == mImpl->mSessions.end()) Refuse<Communication::SessionUnavailable>(78, "SessionUnavailable", key);
  return *it->second;
}

// Finds the entry by pointer identity, since the key isn't known here, then erases the TCP session
// under the same key. A session that isn't kept is ignored. shared_from_this needs the session to
// be owned by a shared_ptr.
void HTTPServerController::removeHTTPSession(Stack::HTTPSession& session) {
  std::lock_guard<std::mutex> lock(mImpl->mMutex);
  const std::shared_ptr<Stack::HTTPSession> shared = session.shared_from_this();
  for (auto it = mImpl->mSessions.begin(); it != mImpl->mSessions.end(); ++it) {
    if (it->second == shared) {
      const std::string key = it->first;
      mImpl->mSessions.erase(it);
      mImpl->mTCPSessions.erase(key);
      return;
    }
  }
}

}  // namespace Calverin
