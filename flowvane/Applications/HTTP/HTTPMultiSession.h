#pragma once

#include "Applications/HTTP/HTTPMultiRequestParams.h"

#include <Calverin/IPAddress.h>
#include <Calverin/Stack/CountedObject.h>
#include <Calverin/Stack/HTTPSupport.h>
#include <Calverin/Stack/SafeDispatcher.h>
#include <Calverin/Stack/TCPConnectionState.h>
#include <Calverin/Stack/TCPRole.h>
#include <Calverin/Stack/TCPSocketImpl.h>

#include <boost/optional.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Calverin {
namespace Stack {

class TCPSession;

// The data source and sink of one multi-flow HTTP connection. As client it sends the
// request (and for PUT the upload); as server it reads the request, answers
// "HTTP/1.1 200 OK" and sends (GET) or takes (PUT) what its location asks for. Payload
// comes from one shared table of shuffled bytes. Stack thread; owned by a shared pointer,
// finalized before it is released.
class HTTPMultiSession : public TCPSocketImpl,
                         public SafeDispatcher<HTTPMultiSession>,
                         public CountedObject<HTTPMultiSession> {
 public:
  static constexpr std::size_t TableSize = 1048576;
  static constexpr std::size_t MaximumHeaderSize = 10000;
  static constexpr std::int64_t None = HTTPMultiRequestParams::None;

  // Fills the shared payload table once, at program start.
  struct RandomData {
    RandomData();
  };
  static std::array<std::uint8_t, TableSize> sSendData;

  static const std::string& AnswerHeader();
  static std::string GenerateHeader(HTTPMethod method, const std::string& location, const IPAddress& address,
                                    unsigned short port);

  // Becomes the connection's data source.
  HTTPMultiSession(Internal, std::shared_ptr<TCPSession> session);
  ~HTTPMultiSession();

  // Client: sends the request of these parameters.
  void perform(Internal, const HTTPMultiRequestParams& params);

  std::uint64_t do_size(Internal) const override;
  std::size_t do_read(Internal, std::uint8_t* buffer, std::size_t length, TimePoint now, std::uint32_t& payloadSum,
                      bool reusedBuffer) override;
  void do_write(Internal, const std::uint8_t* data, std::size_t length, TimePoint now) override;
  void on_fin_received(Internal) override;

  // Ends the flow with a reset; the connection tells its listeners at once.
  void abort(Internal);
  // Aborts once; required before the session goes.
  void finalize(Internal);

  TCPConnectionState getConnectionState() const;
  HTTPMethod getMethod() const { return mMethod; }
  std::int64_t getSizeLimit() const { return mSizeLimit; }
  std::int64_t getTimeLimit() const { return mTimeLimit; }
  const std::shared_ptr<TCPSession>& getTCPSession() const { return mTCPSession; }
  // Read (asked for data) and written (given data) by the connection at least once, and
  // quiet for longer than timeout since the later of the two.
  bool isQuiet(TimePoint now, std::chrono::nanoseconds timeout) const;

 private:
  void fill(std::uint8_t* buffer, std::size_t n);
  void markSegment(std::uint8_t* buffer, std::size_t length);
  void serverHeader(Internal);
  void receive(Internal, std::size_t bytes);
  void endOfData(Internal);
  void scheduleEOF(Internal);
  void armEOF(Internal, std::chrono::steady_clock::time_point deadline);

  std::shared_ptr<TCPSession> mTCPSession;
  TCPRole mRole;
  boost::optional<InitialRequestLine> mRequestLine;
  HTTPMethod mMethod = HTTPMethod::GET;
  std::int64_t mTimeLimit = None;
  std::int64_t mSizeLimit = None;
  std::string mHeaderBuffer;
  std::string mOutgoingHeader;
  std::uint32_t mTableOffset;
  std::uint32_t mMaximumSegmentSize;
  std::uint64_t mMarker;
  std::int64_t mRemainingBytesToSend = 0;
  std::int64_t mBytesSent = 0;
  std::int64_t mBytesReceived = 0;
  bool mReceivedCompleteHeader = false;
  bool mAnswering = false;
  bool mAborted = false;
  bool mFinalized = false;
};

}  // namespace Stack
}  // namespace Calverin
