#pragma once

#include <Calverin/Communication/HTTPSessionInfoResults.h>
#include <Calverin/Controllers/Controller.h>
#include <Calverin/Controllers/TCPSessionInfoParent.h>

#include <memory>
#include <string>
#include <tuple>

namespace Calverin {

class HTTPClientController;
class HTTPServerController;

namespace Stack {
class HTTPSession;
class TCPSession;
}  // namespace Stack

// A client's view of one HTTP test session, the session of an HTTP client or one that an
// HTTP server keeps: its request, status and statistics. It holds the session alive and
// ends it when it is finalised; TCP session information objects made under it read the
// connection that carries it. RPC thread; every reading is done on the stack thread.
class HTTPSessionInfoController : public Controller<HTTPSessionInfoController>, public TCPSessionInfoParent {
 public:
  using Snapshot = Communication::HTTP::SessionInfo::Snapshot;

  static HTTPSessionInfoController& Create(HTTPClientController& client);
  static HTTPSessionInfoController& Create(HTTPServerController& server, const std::string& clientId);
  HTTPSessionInfoController(HTTPClientController& client);
  HTTPSessionInfoController(HTTPServerController& server, const std::string& clientId);
  ~HTTPSessionInfoController() override;

  Communication::HTTP::RequestType getRequestType() const;
  long getRequestValue() const;
  std::string getMethod() const;
  Communication::HTTP::RequestStatus getRequestStatus() const;
  Snapshot getIntervalSnapshot() const;
  Snapshot getCumulativeSnapshot() const;
  Communication::HTTP::SessionInfo::History getCombinedSnapshotHistory() const;
  long getIntervalDuration() const;
  long getBufferLength() const;
  // An interval below 1 or a length of 0 is refused with InvalidConfig; a negative length
  // fails as the statistics do ("circular_buffer").
  void setIntervalDuration(long nanoseconds);
  void setBufferLength(long length);

  // The connection that carries the session, for the TCP session information below this one.
  Stack::TCPSession& getTCPSession() override;
  Stack::HTTPSession& getHTTPSession() const;

  void do_finalize() override;

  class Impl;

 private:
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
