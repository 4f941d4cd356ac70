/*
 * Drives one HTTP exchange on a TCP connection, as client or server. Registered as its
 * connection's data source, the session reports the bytes left to send in do_size and fills
 * buffers in do_read, first from mHeader, then body bytes from mWriter. do_write gathers received
 * bytes up to the blank line ending the header, lets a server parse the request line and URL,
 * feeds any body to mReader and hands the data to pop, where a server sets its send budget and the
 * end of the exchange. mEndOfData marks the end of sending; cleanupSession and abort detach the
 * session from its connection.
 */
#include <Calverin/Stack/HTTPSession.h>

#include <Calverin/IPv4Address.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/HTTPServer.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/TCPSegmentFactory.h>
#include <Calverin/Stack/TCPSession.h>

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <vector>

namespace Calverin {
namespace Stack {

namespace {

constexpr const char* kSource = "HTTPSession";
// Caps one body read at 1 MiB, on top of the buffer length and the segment size.
constexpr std::int64_t kMaximumBodyChunk = 1048576;

// Logs through LogHTTPThrow, then throws InvalidRequestURI carrying the location.
[[noreturn]] void Refuse(int line, const std::string& location) {
  LogHTTPThrow(kSource, line, "InvalidRequestURI", &location);
  throw HTTPSession::InvalidRequestURI(location);
}

// Optional sign, decimal digits and nothing else, within 64 bits.
bool ToInt64(const std::string& text, std::int64_t& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // An empty string or a lone sign is not a number.
  if (i == text.size()) return false;
  std::uint64_t magnitude = 0;
  // A negative value may reach 2^63, a positive one 2^63-1; the check before each digit refuses
  // overflow, so "9223372036854775808" fails at its last digit while "-9223372036854775808"
  // passes.
  const std::uint64_t limit = negative ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    const std::uint64_t digit = std::uint64_t(text[i] - '0');
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  // Negating in unsigned arithmetic keeps a magnitude of 2^63 representable before the cast.
  out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

// A count of bytes: a negative one would make the send budget negative.
bool ToCount(const std::string& text, std::int64_t& out) { return ToInt64(text, out) && out >= 0; }

// Stops after most pieces and drops the rest, so Split("a/b/c", '/', 2) gives "a" and "b". With
// most above zero the result always holds an element, an empty string for empty text, so front()
// and back() have something to return.
std::vector<std::string> Split(const std::string& text, char separator, std::size_t most) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (parts.size() < most) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  return parts;
}

// Asserts the connection exists before the members that dereference it are built.
std::shared_ptr<TCPSession> Registered(std::shared_ptr<TCPSession> tcp) {
  assert(tcp);
  return tcp;
}

}  // namespace

// Built once on first use; a server's answer sends it first, and its 63 bytes count against the
// send budget.
const std::string& HTTPSession::AnswerHeader() {
  static const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.calverin.tlv\r\n\r\n";
  return header;
}

// Base classes are built before members, so tcp is still usable in the SafeDispatcher initializer
// before Registered moves it into mTCPSession; the snapshot settings come from the server.
HTTPSession::HTTPSession(Internal in, HTTPServer& server, std::shared_ptr<TCPSession> tcp)
    : TCPSocketImpl(0),
      HTTPSessionStats(server.getSnapshotIntervalDuration(in), server.getSnapshotHistoryLength(in)),
      SafeDispatcher<HTTPSession>(tcp->getStack().getScheduler()),
      mServer(&server),
      mTCPSession(Registered(std::move(tcp))),
      mRole(HTTPRole::Server),
      mMaximumSegmentSize(mTCPSession->getMaximumSegmentSize(in)),
      mReader(*this) {
  mTCPSession->setDataSource(in, this);
  mRegistered = true;
}

// The client role takes its snapshot settings from the caller and has no server to leave on abort.
HTTPSession::HTTPSession(Internal in, std::shared_ptr<TCPSession> tcp, std::chrono::nanoseconds snapshotInterval,
                         long snapshotHistoryLength)
    : TCPSocketImpl(0),
      HTTPSessionStats(snapshotInterval, snapshotHistoryLength),
      SafeDispatcher<HTTPSession>(tcp->getStack().getScheduler()),
      mServer(nullptr),
      mTCPSession(Registered(std::move(tcp))),
      mRole(HTTPRole::Client),
      mMaximumSegmentSize(mTCPSession->getMaximumSegmentSize(in)),
      mReader(*this) {
  mTCPSession->setDataSource(in, this);
  mRegistered = true;
}

HTTPSession::~HTTPSession() {
  FV_LOG(TRACE) << "++++++++++++++++ Calverin::Stack::HTTPSession::~HTTPSession";
  // A session released without an abort must not stay its connection's data source.
  if (mRegistered) mTCPSession->setDataSource(Internal(), nullptr);
}

std::string HTTPSession::GenerateRequestHeader(HTTPMethod method, const std::string& location, const IPAddress& host,
                                               std::uint16_t port, bool tlv) {
  // Every flow of a multi-flow client builds one: plain appends rather than a stream.
  std::string header;
  header.reserve(location.size() + 96);
  if (method == HTTPMethod::GET || method == HTTPMethod::PUT) {
    header = method == HTTPMethod::GET ? "GET" : "PUT";
  } else {
    std::ostringstream os;
    os << method;
    header = os.str();
  }
  header += ' ';
  header += location;
  header += " HTTP/1.1\r\nHost: ";
  if (host.isIPv4()) {
    // The dotted quad as IPv4Address prints it, without its stream.
    const IPv4Address address = host.toIPv4Address();
    const auto& bytes = address.bytes();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i) header += '.';
      header += std::to_string(static_cast<unsigned>(bytes[i]));
    }
  } else if (host.isIPv6()) {
    header += '[';
    header += host.toString();
    header += ']';
  } else {
    header += host.toString();
  }
  header += ':';
  header += std::to_string(port);
  header += "\r\n";
  if (tlv) header += "Content-Type: application/vnd.calverin.tlv\r\n";
  header += "\r\n";
  return header;
}

// The budget is the header alone for a GET or a PUT of a URI, requestValue in all for a PUT of a
// size (header included: 1000 with an 80-byte header leaves 920 body bytes), and no limit for a
// PUT of a time. Any other method returns before the flush, so nothing is sent.
void HTTPSession::perform(Internal in, HTTPRequestParams p) {
  mRate = static_cast<double>(p.rate);
  mMethod = p.method;
  mRequestType = p.requestType;
  mRequestValue = p.requestValue;
  mHeader = GenerateRequestHeader(p.method, p.getRequestLocation(), mTCPSession->mRemoteAddress,
                                  mTCPSession->mRemotePort, p.latency);
  const auto headerSize = static_cast<std::int64_t>(mHeader.size());
  if (p.method == HTTPMethod::GET) {
    mRemainingBytesToSend = headerSize;
  } else if (p.method == HTTPMethod::PUT && p.requestType == HTTPRequestType::Size) {
    mRemainingBytesToSend = p.requestValue;
  } else if (p.method == HTTPMethod::PUT && p.requestType == HTTPRequestType::Time) {
    mRemainingBytesToSend = Unlimited;
  } else if (p.method == HTTPMethod::PUT && p.requestType == HTTPRequestType::URI) {
    mRemainingBytesToSend = headerSize;
  } else {
    return;
  }
  mTCPSession->flush(in);
}

// A zero budget and the end flag make do_size and do_read offer nothing more; mRegistered keeps
// the detach to once.
void HTTPSession::cleanupSession(Internal in) {
  mRemainingBytesToSend = 0;
  mEndOfData = true;
  if (mRegistered) mTCPSession->setDataSource(in, nullptr);
  mRegistered = false;
}

// The server role also leaves the server's set, which needs the session to be owned by a
// shared_ptr for shared_from_this.
void HTTPSession::abort(Internal in) {
  cleanupSession(in);
  mTCPSession->abort(in);
  if (mRole == HTTPRole::Server && mServer) mServer->removeSession(in, shared_from_this());
}

// A callback set after the header is complete runs at once with the bytes received so far, so late
// registration misses nothing.
void HTTPSession::setNotifyCompleteHeaderReceived(Internal in, const HeaderCallback& callback) {
  mNotifyCompleteHeaderReceived = callback;
  if (mReceivedCompleteHeader && mNotifyCompleteHeaderReceived) mNotifyCompleteHeaderReceived(in, *this, mReceivedData);
}

TCPConnectionState HTTPSession::getConnectionState() const {
  return mTCPSession ? mTCPSession->getConnectionState() : TCPConnectionState::CLOSED;
}

// A budget of zero or below reads as nothing to send.
std::uint64_t HTTPSession::do_size(Internal) const {
  return mRemainingBytesToSend > 0 ? static_cast<std::uint64_t>(mRemainingBytesToSend) : 0;
}

// With an 80-byte header, budget 1000 and a 1460-byte buffer, the first call returns only the 80
// header bytes and the next min(1460, 920, MSS, 1 MiB) body bytes. The budget also caps header
// bytes, so a budget below the header size cuts it short.
std::size_t HTTPSession::do_read(Internal in, std::uint8_t* buffer, std::size_t length, TimePoint now,
                                 std::uint32_t& payloadSum, bool) {
  if (mRemainingBytesToSend <= 0) return 0;
  const auto headerSize = static_cast<std::int64_t>(mHeader.size());
  if (mBytesSent < headerSize) {
    const std::int64_t n =
        std::min({headerSize - mBytesSent, static_cast<std::int64_t>(length), mRemainingBytesToSend});
    std::memcpy(buffer, mHeader.data() + mBytesSent, static_cast<std::size_t>(n));
    payloadSum = TCPPayloadSum(buffer, static_cast<std::size_t>(n), payloadSum);
    countSent(in, now, n, true);
    mRemainingBytesToSend -= n;
    mBytesSent += n;
    // mEndAfterHeader is set by markEnd when the end is asked for mid-header; sending then ends
    // right after the header's last byte.
    if (mEndAfterHeader && mBytesSent == headerSize) mEndOfData = true;
    return static_cast<std::size_t>(n);
  }
  const std::int64_t n = std::min({static_cast<std::int64_t>(length), mRemainingBytesToSend,
                                   static_cast<std::int64_t>(mMaximumSegmentSize), kMaximumBodyChunk});
  if (n <= 0) return 0;
  mWriter.write_to(buffer, static_cast<std::size_t>(n), now);
  payloadSum = TCPPayloadSum(buffer, static_cast<std::size_t>(n), payloadSum);
  countSent(in, now, n, false);
  mBytesSent += n;
  mRemainingBytesToSend -= n;
  assert(mRemainingBytesToSend >= 0);
  // A server answering a GET ends its data once the budget is used up.
  if (mRole == HTTPRole::Server && mMethod == HTTPMethod::GET && mRemainingBytesToSend == 0) mEndOfData = true;
  return static_cast<std::size_t>(n);
}

// A server reads a body unless the request is a GET; a client reads one unless it sent a PUT.
bool HTTPSession::receivesBody() const {
  return mRole == HTTPRole::Server ? mMethod != HTTPMethod::GET : mMethod != HTTPMethod::PUT;
}

void HTTPSession::do_write(Internal in, const std::uint8_t* data, std::size_t length, TimePoint now) {
  // A callback or an abort below may release the last owner elsewhere.
  const std::shared_ptr<HTTPSession> self = weak_from_this().lock();
  // Once the header is complete, each chunk counts only as payload and goes to pop alone, with its
  // own time.
  if (mReceivedCompleteHeader) {
    if (receivesBody() && !mReader.hasError()) mReader.read_from(data, length, now);
    countReceived(in, now, 0, static_cast<std::int64_t>(length));
    pop(in, HTTPDecoder{data, length, now});
    return;
  }
  if (mFirstReceiveTime == TimePoint()) mFirstReceiveTime = now;
  mReceivedData.append(reinterpret_cast<const char*>(data), length);
  // Bytes are gathered until the blank line; past MaximumHeaderSize without one the session
  // aborts. The whole buffer is searched again for each chunk.
  if (mReceivedData.size() > MaximumHeaderSize) {
    FV_LOG(ERROR) << "HTTP header is too big: " << mReceivedData.size();
    abort(in);
    return;
  }
  const std::size_t end = mReceivedData.find("\r\n\r\n");
  if (end == std::string::npos) {
    FV_LOG(WARNING) << "Incomplete header: " << mReceivedData.size()
                    << ". This is suspicious unless rate limiting is enabled.";
    return;
  }
  // A 200-byte buffer whose blank line starts at offset 120 gives a 124-byte header and 76 payload
  // bytes.
  const std::size_t headerLength = end + 4;
  const std::size_t payloadLength = mReceivedData.size() - headerLength;
  mReceivedCompleteHeader = true;
  // If the callback set mEndOfData, for instance by aborting, nothing is counted, parsed or popped
  // afterwards.
  if (mNotifyCompleteHeaderReceived) {
    const std::shared_ptr<HTTPSession> keep = shared_from_this();
    mNotifyCompleteHeaderReceived(in, *this, mReceivedData);
    if (mEndOfData) return;
  }
  countReceived(in, now, static_cast<std::int64_t>(headerLength), static_cast<std::int64_t>(payloadLength));
  // A request that fails to parse aborts the session rather than passing the exception to the
  // connection.
  if (mRole == HTTPRole::Server) {
    try {
      parseRequest(in);
    } catch (const std::exception& e) {
      FV_LOG(ERROR) << "Caught exception while parsing IRL: " << e.what();
      abort(in);
      return;
    }
  }
  if (receivesBody() && !mReader.hasError())
    mReader.read_from(reinterpret_cast<const std::uint8_t*>(mReceivedData.data()) + headerLength, payloadLength, now);
  // The first pop sees the header and its trailing payload together, stamped with the time of the
  // first chunk.
  pop(in, HTTPDecoder{reinterpret_cast<const std::uint8_t*>(mReceivedData.data()), mReceivedData.size(),
                      mFirstReceiveTime});
}

// Any parse failure throws, which do_write turns into an abort.
void HTTPSession::parseRequest(Internal) {
  const char* text = mReceivedData.data();
  mRequestLine = ParseInitialRequestLine(text, text + mReceivedData.size());
  mMethod = mRequestLine->method;
  long value = 0;
  parseRequestURL(mRequestLine->uri, mRequestType, value);
  mRequestValue = value;
  // A GET smaller than the answer header would never reach the body, where its end is marked.
  if (mMethod == HTTPMethod::GET && mRequestType == HTTPRequestType::Size &&
      mRequestValue < static_cast<std::int64_t>(AnswerHeader().size()))
    Refuse(656, mRequestLine->uri.str());
}

void HTTPSession::pop(Internal in, const HTTPDecoder& decoder) {
  if (mRole == HTTPRole::Server)
    serverPop(in, decoder);
  else
    clientPop(in, decoder);
}

void HTTPSession::clientPop(Internal in, const HTTPDecoder& decoder) {
  if (mReceiveHandler) mReceiveHandler(in, decoder);
}

// If the header has not fully left, the end waits for its last byte in do_read; otherwise sending
// ends now.
void HTTPSession::markEnd(Internal in) {
  mTCPSession->flush(in);
  if (mBytesSent < static_cast<std::int64_t>(mHeader.size()))
    mEndAfterHeader = true;
  else
    mEndOfData = true;
}

// The first pop swaps the empty mHeader for the answer header. A GET sets its budget once: its
// size, or no limit ended by scheduleEOF after requestValue nanoseconds. Other methods answer with
// the header alone, sum all received bytes, and end a size request once requestValue is reached or
// schedule a time request's end on the first pop.
void HTTPSession::serverPop(Internal in, const HTTPDecoder& decoder) {
  const bool first = mHeader.empty();
  if (first) mHeader = AnswerHeader();
  if (mMethod == HTTPMethod::GET) {
    if (!first) return;
    // The budget is set once: later bytes of the client must not make the server send more.
    if (mRequestType == HTTPRequestType::Size) {
      mRemainingBytesToSend = mRequestValue;
      mTCPSession->flush(in);
    } else {
      mRemainingBytesToSend = Unlimited;
      mTCPSession->flush(in);
      scheduleEOF(std::chrono::nanoseconds(mRequestValue));
    }
    return;
  }
  // For a PUT of size 1000 whose first buffer holds a 150-byte request header and 50 body bytes,
  // mBytesReceived starts at 200, so 800 more bytes end it.
  if (mBytesReceived == 0) mRemainingBytesToSend = static_cast<std::int64_t>(mHeader.size());
  mBytesReceived += static_cast<std::int64_t>(decoder.size);
  if (mRequestType == HTTPRequestType::Size) {
    if (mBytesReceived >= mRequestValue) {
      if (mBytesReceived > mRequestValue)
        FV_LOG(ERROR) << "BytesReceived exceeds RequestValue: " << mBytesReceived << "/" << mRequestValue;
      FV_LOG(INFO) << mBytesReceived << "/" << mRequestValue << ". Job is finished => close";
      markEnd(in);
    }
  } else if (!mServing) {
    scheduleEOF(std::chrono::nanoseconds(mRequestValue));
  }
  mServing = true;
}

// After delay the budget drops to zero and sending is marked done; once the session has left its
// connection the flush is skipped.
void HTTPSession::scheduleEOF(std::chrono::nanoseconds delay) {
  safe_schedule(
      [this](Internal in) {
        mRemainingBytesToSend = 0;
        mEndOfData = true;
        // Lets a sender that waits for nothing more send its FIN now.
        if (mRegistered) mTCPSession->flush(in);
      },
      delay);
}

void HTTPSession::onTimestampReceived(Internal in, TimePoint sent, TimePoint received) {
  countLatency(in, sent, received);
}

// Only the eighth slash-separated piece, or the last when there are fewer, is read:
// "/3/7/1000?rate=5&latency=1" yields path "1000" as a size and rate 5.
void HTTPSession::parseRequestURL(StringRef uri, HTTPRequestType& type, long& value) {
  const std::string location = uri.str();
  const std::vector<std::string> segments = Split(location, '/', 8);
  const std::vector<std::string> parts = Split(segments.back(), '?', 3);
  // Two or more '?' are refused.
  if (parts.size() == 3) Refuse(745, location);
  std::int64_t number = 0;
  // Without a query the piece must be a non-negative count: "/3/7/1000" is a size of 1000, while
  // "/3/7/" or "/3/7/-5" is refused.
  if (parts.size() == 1) {
    if (!ToCount(parts[0], number)) Refuse(656, location);
    type = HTTPRequestType::Size;
    value = number;
    return;
  }
  bool sizeKnown = false;
  bool timeKnown = false;
  const std::string& path = parts[0];
  // Only a path starting with a digit counts as a size, so "+5" or "time" leaves the size to be
  // given by ns.
  if (!path.empty() && path[0] >= '0' && path[0] <= '9' && ToCount(path, number)) {
    type = HTTPRequestType::Size;
    value = number;
    sizeKnown = true;
  }
  // At most eight parameters are read and the rest dropped; a parameter without "=" uses its own
  // name as its value, so a bare "latency" fails the integer check.
  for (const std::string& parameter : Split(parts[1], '&', 8)) {
    const std::vector<std::string> pieces = Split(parameter, '=', 8);
    const std::string& key = pieces.front();
    const std::string& text = pieces.back();
    if (key == "rate") {
      double rate = 0;
      try {
        rate = boost::lexical_cast<double>(text);
      } catch (const boost::bad_lexical_cast&) {
        Refuse(696, location);
      }
      // A negative or non-finite rate would stall the token bucket.
      if (!std::isfinite(rate) || rate < 0) Refuse(696, location);
      mRate = rate;
    } else if (key == "ns") {
      // A size in the path together with ns is refused; ns goes through ToInt64, so a sign is
      // allowed.
      if (sizeKnown) Refuse(703, location);
      if (!ToInt64(text, number)) Refuse(714, location);
      type = HTTPRequestType::Time;
      value = number;
      timeKnown = true;
    } else if (key == "latency") {
      // The latency value is only checked to parse as an int32, not kept.
      try {
        (void)boost::lexical_cast<std::int32_t>(text);
      } catch (const boost::bad_lexical_cast&) {
        Refuse(728, location);
      }
    } else {
      FV_LOG(WARNING) << "Ignoring param: " << key << "=" << text;
    }
  }
  // A URL giving neither a size nor ns, such as "/3/7/time?rate=1", is refused.
  if (!sizeKnown && !timeKnown) Refuse(739, location);
}

}  // namespace Stack
}  // namespace Calverin
