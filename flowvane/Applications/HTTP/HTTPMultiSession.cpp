/*
 * Acts as both the data source and the data sink of one HTTP connection: the TCP connection pulls
 * outgoing bytes through do_size and do_read, and pushes incoming bytes through do_write. A client
 * sets its byte budget in perform and flushes. A server first gathers the request header and takes
 * size, time and rate limits from its location, then answers and either sends the GET body or
 * counts the PUT body. Body bytes are copied from one process-wide shuffled table. A time limit
 * ends the flow through a timer re-armed in short steps, and finalize must run before destruction.
 */
#include "Applications/HTTP/HTTPMultiSession.h"

#include "Applications/HTTP/HTTPMultiRequestURL.h"

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/HTTPSession.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/Random.h>
#include <Calverin/Stack/TCPSegmentFactory.h>
#include <Calverin/Stack/TCPSession.h>
#include <Calverin/Time/Nanoseconds.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>
#include <random>

namespace Calverin {
namespace Stack {

namespace {

constexpr std::int64_t kLargestChunk = 1048576;
constexpr std::int64_t kLongestTimeLimit = std::int64_t(1) << 62;
constexpr std::chrono::seconds kLongestEOFStep{1};

// Its constructor runs during static initialization and fills sSendData. That table has no
// initializer of its own, so it is zero-initialized beforehand and nothing overwrites the shuffled
// bytes afterwards.
HTTPMultiSession::RandomData sRandomData;

}  // namespace

std::array<std::uint8_t, HTTPMultiSession::TableSize> HTTPMultiSession::sSendData;

HTTPMultiSession::RandomData::RandomData() {
  // Before the shuffle, each byte value appears TableSize / 256 = 4096 times, so the table holds
  // equal counts of every value.
  for (std::size_t i = 0; i < TableSize; ++i) sSendData[i] = static_cast<std::uint8_t>(i % 256);
  const auto now = SystemNanosNow();
  // The seed is reduced modulo minstd_rand0's modulus 2^31 - 1, and a remainder of 0 is replaced
  // by 1.
  std::uint32_t seed = static_cast<std::uint32_t>(static_cast<std::uint64_t>(now) % 2147483647u);
  if (seed == 0) seed = 1;
  std::minstd_rand0 generator(seed);
  std::shuffle(sSendData.begin(), sSendData.end(), generator);
}

const std::string& HTTPMultiSession::AnswerHeader() {
  // The answer has a status line and an empty header block, with no Content-Length. The body that
  // follows runs until the flow ends.
  static const std::string header = "HTTP/1.1 200 OK\r\n\r\n";
  return header;
}

std::string HTTPMultiSession::GenerateHeader(HTTPMethod method, const std::string& location, const IPAddress& address,
                                             unsigned short port) {
  return HTTPSession::GenerateRequestHeader(method, location, address, port, false);
}

// The starting offset is random, so sessions do not begin at the same point of the shared table.
HTTPMultiSession::HTTPMultiSession(Internal in, std::shared_ptr<TCPSession> session)
    : TCPSocketImpl(0),
      SafeDispatcher<HTTPMultiSession>(session->getStack().getScheduler()),
      mTCPSession(std::move(session)),
      mRole(mTCPSession->getRole()),
      mTableOffset(GetRandomNumber(0u, static_cast<unsigned>(TableSize - 1))),
      mMaximumSegmentSize(mTCPSession->getMaximumSegmentSize(in)),
      // Distinct among live sessions, and not likely to begin a buffer by chance.
      mMarker(reinterpret_cast<std::uintptr_t>(this) ^ 0x5a17c0de5a17c0deull) {
  // From here on the connection calls do_size, do_read and do_write on this object.
  mTCPSession->setDataSource(in, this);
}

HTTPMultiSession::~HTTPMultiSession() {
  FV_LOG(TRACE) << "++++++++++++++++ Calverin::Stack::HTTPMultiSession::~HTTPMultiSession";
  // A session must be finalized, which aborts and detaches it, before its last owner releases it.
  assert(mFinalized);
}

void HTTPMultiSession::perform(Internal in, const HTTPMultiRequestParams& params) {
  mMethod = params.mMethod;
  mRate = static_cast<double>(params.mRate);
  mOutgoingHeader = GenerateHeader(mMethod, params.getRequestLocation(), mTCPSession->mRemoteAddress,
                                   mTCPSession->mRemotePort);
  // For GET the client sends only the header. For PUT the header counts inside params.mSize: with
  // mSize 1000 and a 60-octet header, 60 header octets and 940 body octets go out. Any other
  // method sets no budget and is never flushed.
  if (mMethod == HTTPMethod::GET)
    mRemainingBytesToSend = static_cast<std::int64_t>(mOutgoingHeader.size());
  else if (mMethod == HTTPMethod::PUT)
    mRemainingBytesToSend = params.mSize;
  else
    return;
  // Asks the connection to pull the budget through do_read.
  mTCPSession->flush(in);
}

std::uint64_t HTTPMultiSession::do_size(Internal) const {
  // A budget of 0 or below reports nothing to send.
  return mRemainingBytesToSend > 0 ? static_cast<std::uint64_t>(mRemainingBytesToSend) : 0;
}

void HTTPMultiSession::fill(std::uint8_t* buffer, std::size_t n) {
  // A chunk never wraps inside the table: it starts over at its beginning instead.
  if (mTableOffset + n > TableSize) mTableOffset = 0;
  std::memcpy(buffer, sSendData.data() + mTableOffset, n);
  mTableOffset += static_cast<std::uint32_t>(n);
}

// A full segment in a buffer that this session filled before keeps its content: it starts
// with the session's marker and its words sum to 0xFFFF, so it adds nothing to the checksum
// and needs neither copying nor summing again.
void HTTPMultiSession::markSegment(std::uint8_t* buffer, std::size_t length) {
  const std::uint64_t marker = mMarker;
  // The buffer already holds this session's stamped segment, so its content and checksum word stay
  // valid.
  if (std::memcmp(buffer, &marker, sizeof marker) == 0) return;
  std::memcpy(buffer, &marker, sizeof marker);
  // The checksum word is zeroed before summing, so it does not count in the sum.
  buffer[8] = 0;
  buffer[9] = 0;
  fill(buffer + 10, length - 10);
  std::uint32_t sum = TCPPayloadSum(buffer, length, 0);
  // Folds the 32-bit sum into 16 bits. A result still above 0xFFFF is folded once more by
  // subtracting 0xFFFF.
  sum = (sum & 0xFFFF) + (sum >> 16);
  if (sum > 0xFFFF) sum -= 0xFFFF;
  // The stored complement plus the other words sum to 0xFFFF, which is zero in ones'-complement
  // arithmetic.
  const std::uint16_t complement = static_cast<std::uint16_t>(~sum);
  buffer[8] = static_cast<std::uint8_t>(complement >> 8);
  buffer[9] = static_cast<std::uint8_t>(complement);
}

std::size_t HTTPMultiSession::do_read(Internal, std::uint8_t* buffer, std::size_t length, TimePoint,
                                      std::uint32_t& payloadSum, bool reusedBuffer) {
  // Nothing is produced once the budget is spent or after an abort has zeroed it.
  if (mRemainingBytesToSend <= 0 || length == 0) return 0;
  const auto headerSize = static_cast<std::int64_t>(mOutgoingHeader.size());
  // While the header is unsent, a read returns header bytes only, so no segment mixes header and
  // body. Header bytes also come out of mRemainingBytesToSend.
  if (mBytesSent < headerSize) {
    const std::int64_t n =
        std::min({mRemainingBytesToSend, static_cast<std::int64_t>(length), headerSize - mBytesSent});
    std::memcpy(buffer, mOutgoingHeader.data() + mBytesSent, static_cast<std::size_t>(n));
    payloadSum = TCPPayloadSum(buffer, static_cast<std::size_t>(n), payloadSum);
    mRemainingBytesToSend -= n;
    mBytesSent += n;
    return static_cast<std::size_t>(n);
  }
  // Body chunks are capped by the budget, the segment size and kLargestChunk.
  std::int64_t n = std::min({mRemainingBytesToSend, static_cast<std::int64_t>(mMaximumSegmentSize), kLargestChunk});
  // The stamping path needs a reused buffer exactly one full segment long, and a segment size
  // above 15, so that the 10-octet marker and checksum word leave room for payload.
  if (static_cast<std::int64_t>(length) <= n && mMaximumSegmentSize > 15 && reusedBuffer &&
      length == mMaximumSegmentSize) {
    markSegment(buffer, length);
    // The stamped segment contributes zero to the checksum, so the running sum restarts at 0.
    payloadSum = 0;
    n = static_cast<std::int64_t>(length);
  } else {
    // Otherwise the chunk is clipped to the buffer and summed normally.
    n = std::min(n, static_cast<std::int64_t>(length));
    fill(buffer, static_cast<std::size_t>(n));
    payloadSum = TCPPayloadSum(buffer, static_cast<std::size_t>(n), payloadSum);
  }
  mRemainingBytesToSend -= n;
  mBytesSent += n;
  // A server's GET ends when its budget runs out. PUT completion is decided in receive.
  if (mRole == TCPRole::Server && mMethod == HTTPMethod::GET && mRemainingBytesToSend == 0) mEndOfData = true;
  return static_cast<std::size_t>(n);
}

void HTTPMultiSession::do_write(Internal in, const std::uint8_t* data, std::size_t length, TimePoint) {
  // After an abort, incoming data is dropped.
  if (mAborted) return;
  if (mReceivedCompleteHeader) {
    // Once the header is complete, only byte counts matter.
    receive(in, length);
    return;
  }
  mHeaderBuffer.append(reinterpret_cast<const char*>(data), length);
  // Stops a peer from growing the buffer without bound: above 10000 octets the connection is
  // reset.
  if (mHeaderBuffer.size() > MaximumHeaderSize) {
    FV_LOG(ERROR) << "HTTP header is too big: " << mHeaderBuffer.size();
    abort(in);
    return;
  }
  if (mHeaderBuffer.find("\r\n\r\n") == std::string::npos) {
    FV_LOG(WARNING) << "Incomplete header: " << mHeaderBuffer.size()
                    << ". This is suspicious unless rate limiting is enabled.";
    return;
  }
  // The buffer may also hold body bytes that arrived with the header. They are passed on with it.
  mReceivedCompleteHeader = true;
  if (mRole == TCPRole::Server) {
    try {
      // Parsing can throw. The exception is turned into an abort, so it never escapes to the
      // connection.
      serverHeader(in);
    } catch (const std::exception& e) {
      FV_LOG(ERROR) << "Caught exception while parsing IRL: " << e.what();
      abort(in);
      return;
    }
  }
  // All buffered octets, header included, count as received.
  receive(in, mHeaderBuffer.size());
}

void HTTPMultiSession::serverHeader(Internal) {
  const char* text = mHeaderBuffer.data();
  // The request line is taken from the start of the buffer and may throw on bad input.
  mRequestLine = ParseInitialRequestLine(text, text + mHeaderBuffer.size());
  mMethod = mRequestLine->method;
  // A location that does not parse still applies what it set: the flow is served anyway.
  HTTPMultiRequestURL url;
  (void)url.tryParseFromStringRef(mRequestLine->uri);
  // Only limits present in the location replace the defaults. A missing one stays None.
  if (url.mSize) mSizeLimit = *url.mSize;
  if (url.mTime) mTimeLimit = url.mTime->count();
  if (url.mRate) mRate = *url.mRate;
}

void HTTPMultiSession::receive(Internal in, std::size_t bytes) {
  // Clients only count nothing; the reply bytes are accepted and dropped.
  if (mRole != TCPRole::Server) return;
  // The first delivery after the header switches the session to answering, exactly once.
  const bool first = !mAnswering;
  if (first) {
    mAnswering = true;
    mOutgoingHeader = AnswerHeader();
    // For GET the answer header and body share mSizeLimit. For PUT only the answer header is sent.
    mRemainingBytesToSend = mMethod == HTTPMethod::GET ? mSizeLimit : static_cast<std::int64_t>(mOutgoingHeader.size());
    // The time limit starts when the answer begins.
    scheduleEOF(in);
  }
  if (mMethod == HTTPMethod::PUT) {
    mBytesReceived += static_cast<std::int64_t>(bytes);
    // Reaching the expected upload size ends the flow once. Extra bytes are logged but still end
    // it.
    if (mSizeLimit != None && mBytesReceived >= mSizeLimit && !mEndOfData) {
      if (mBytesReceived > mSizeLimit)
        FV_LOG(ERROR) << "BytesReceived exceeds RequestSize: " << mBytesReceived << "/" << mSizeLimit;
      endOfData(in);
      return;
    }
  }
  // The first flush pushes the answer out. Later calls add to the counts only.
  if (first) mTCPSession->flush(in);
}

void HTTPMultiSession::endOfData(Internal in) {
  mEndOfData = true;
  // Lets the connection send its FIN now that it waits for nothing more.
  if (!mAborted) mTCPSession->flush(in);
}

void HTTPMultiSession::scheduleEOF(Internal in) {
  // Beyond a century the monotonic clock's now plus the limit could overflow: no limit then.
  if (mTimeLimit == None || mTimeLimit >= kLongestTimeLimit) return;
  // Example: a limit of 3.5 s sets the deadline 3.5 s after now.
  armEOF(in, std::chrono::steady_clock::now() + std::chrono::nanoseconds(mTimeLimit));
}

// The wait goes in steps of at most a second: a pending task keeps the session's memory, and
// a peer may ask for years, so a flow that ends early must not leave it behind that long.
void HTTPMultiSession::armEOF(Internal, std::chrono::steady_clock::time_point deadline) {
  const auto now = std::chrono::steady_clock::now();
  // For that 3.5 s limit, the task wakes at 1 s, 2 s, 3 s and 3.5 s.
  const auto wake = std::min(deadline, now + kLongestEOFStep);
  safe_schedule(
      [this, deadline](Internal in) {
        // A flow that already ended stops re-arming, which drops the pending task.
        if (mEndOfData) return;
        if (std::chrono::steady_clock::now() < deadline) {
          armEOF(in, deadline);
          return;
        }
        // The deadline has passed, so sending stops and the flow ends, even if budget remains.
        mRemainingBytesToSend = 0;
        endOfData(in);
      },
      wake - now);
}

// A FIN from the peer ends the data in this direction.
void HTTPMultiSession::on_fin_received(Internal) { mEndOfData = true; }

void HTTPMultiSession::abort(Internal in) {
  // The budget and end flag are set even on a repeated call.
  mRemainingBytesToSend = 0;
  mEndOfData = true;
  if (mAborted) return;
  mAborted = true;
  // Detaching comes before the reset, so the connection no longer calls back into this session.
  mTCPSession->setDataSource(in, nullptr);
  mTCPSession->abort(in);
}

void HTTPMultiSession::finalize(Internal in) {
  if (mFinalized) return;
  // finalize is idempotent and marks the session for the destructor's check.
  abort(in);
  mFinalized = true;
}

TCPConnectionState HTTPMultiSession::getConnectionState() const {
  // With no session attached, the connection state reports as CLOSED.
  return mTCPSession ? mTCPSession->getConnectionState() : TCPConnectionState::CLOSED;
}

bool HTTPMultiSession::isQuiet(TimePoint now, std::chrono::nanoseconds timeout) const {
  // A session that was never both read and written is never quiet.
  if (mLastReadTime == TimePoint() || mLastWriteTime == TimePoint()) return false;
  return now - std::max(mLastReadTime, mLastWriteTime) > timeout;
}

}  // namespace Stack
}  // namespace Calverin
