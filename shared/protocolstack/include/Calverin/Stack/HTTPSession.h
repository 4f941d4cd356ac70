#pragma once

#include <Calverin/IPAddress.h>
#include <Calverin/Stack/Exception.h>
#include <Calverin/Stack/HTTPRequestParams.h>
#include <Calverin/Stack/HTTPSessionStats.h>
#include <Calverin/Stack/HTTPStreamReader.h>
#include <Calverin/Stack/HTTPStreamWriter.h>
#include <Calverin/Stack/HTTPSupport.h>
#include <Calverin/Stack/SafeDispatcher.h>
#include <Calverin/Stack/TCPConnectionState.h>
#include <Calverin/Stack/TCPSocketImpl.h>

#include <boost/optional.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Calverin {
namespace Stack {

class HTTPServer;
class TCPSession;

// One HTTP test exchange over one TCP connection, as its data source and sink. A client
// session sends the request given to perform (and a TLV body for PUT); a server session
// gathers and parses the request, answers, and then sends the body (GET) or counts the
// received one (PUT). Either ends the transfer by marking the end of its data, after which
// the engine closes the connection. Always owned by a shared pointer; stack thread only.
class HTTPSession final : public TCPSocketImpl,
                    public HTTPSessionStats,
                    public HTTPStreamReaderListener,
                    public SafeDispatcher<HTTPSession> {
 public:
  CALVERIN_STACK_EXCEPTION_OPTIONAL_VALUE(InvalidRequestSize, std::string);
  // Made from the request location that does not parse.
  CALVERIN_STACK_EXCEPTION_WITH_VALUE(InvalidRequestURI, std::string);

  using ReceiveHandler = std::function<void(Internal, const HTTPDecoder&)>;
  using HeaderCallback = std::function<void(Internal, HTTPSession&, const std::string&)>;
  using TimePoint = std::chrono::system_clock::time_point;

  // The header every server answer starts with, whatever the request said.
  static const std::string& AnswerHeader();
  // Gathered header bytes beyond this without the empty line abort the session.
  static constexpr std::size_t MaximumHeaderSize = 10000;
  static constexpr std::int64_t Unlimited = 9223372036854775807;

  // Server role: the statistics settings of the server.
  HTTPSession(Internal, HTTPServer& server, std::shared_ptr<TCPSession> tcp);
  // Client role.
  HTTPSession(Internal, std::shared_ptr<TCPSession> tcp, std::chrono::nanoseconds snapshotInterval,
              long snapshotHistoryLength);
  ~HTTPSession();

  void perform(Internal, HTTPRequestParams params);
  // Ends the session at once: the connection is reset, a server forgets the session.
  void abort(Internal);
  void cleanupSession(Internal);
  void setReceiveHandler(const ReceiveHandler& handler) { mReceiveHandler = handler; }
  void setNotifyCompleteHeaderReceived(Internal, const HeaderCallback& callback);

  TCPConnectionState getConnectionState() const;
  HTTPMethod getMethod() const { return mMethod; }
  HTTPRequestType getRequestType() const { return mRequestType; }
  std::int64_t getRequestValue() const { return mRequestValue; }
  HTTPRole getRole() const { return mRole; }
  const std::shared_ptr<TCPSession>& getTCPSession() const { return mTCPSession; }

  std::uint64_t do_size(Internal) const override;
  std::size_t do_read(Internal, std::uint8_t* buffer, std::size_t length, TimePoint now, std::uint32_t& payloadSum,
                      bool flag) override;
  void do_write(Internal, const std::uint8_t* data, std::size_t length, TimePoint now) override;
  void on_fin_received(Internal) override { mEndOfData = true; }
  void onTimestampReceived(Internal, TimePoint sent, TimePoint received) override;

  static std::string GenerateRequestHeader(HTTPMethod method, const std::string& location, const IPAddress& host,
                                           std::uint16_t port, bool tlv);
  // Reads the request kind and value from a location; a "rate" parameter sets the session's
  // sending rate at once. Throws InvalidRequestURI.
  void parseRequestURL(StringRef uri, HTTPRequestType& type, long& value);

  void scheduleEOF(std::chrono::nanoseconds delay);

 private:
  void serverPop(Internal, const HTTPDecoder& decoder);
  void clientPop(Internal, const HTTPDecoder& decoder);
  void pop(Internal in, const HTTPDecoder& decoder);
  bool receivesBody() const;
  void parseRequest(Internal);
  void markEnd(Internal);

  HTTPServer* mServer;
  std::shared_ptr<TCPSession> mTCPSession;
  HTTPRole mRole;
  ReceiveHandler mReceiveHandler;
  boost::optional<InitialRequestLine> mRequestLine;
  HTTPMethod mMethod = HTTPMethod::GET;
  HTTPRequestType mRequestType = HTTPRequestType::Size;
  std::int64_t mRequestValue = 0;
  TimePoint mFirstReceiveTime{};
  std::string mReceivedData;
  std::string mHeader;
  std::uint32_t mMaximumSegmentSize;
  std::int64_t mRemainingBytesToSend = 0;
  std::int64_t mBytesSent = 0;
  std::int64_t mBytesReceived = 0;
  bool mReceivedCompleteHeader = false;
  HTTPStreamWriter mWriter;
  HTTPStreamReader mReader;
  HeaderCallback mNotifyCompleteHeaderReceived;
  // Whether the connection still refers to this session as its data source.
  bool mRegistered = false;
  // A PUT answered while its header is still going out ends once the header is sent.
  bool mEndAfterHeader = false;
  bool mServing = false;
};

}  // namespace Stack
}  // namespace Calverin
