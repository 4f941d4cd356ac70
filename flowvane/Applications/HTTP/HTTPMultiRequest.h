#pragma once

#include "Applications/HTTP/HTTPMultiRequestParams.h"

#include <Calverin/IPAddress.h>
#include <Calverin/Stack/CountedObject.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/TCPConnectionState.h>
#include <Calverin/Stack/TCPOptions.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace Calverin {
namespace Stack {

class HTTPMultiRequestListener;
class HTTPMultiSession;
class TCPProtocol;

// One flow of a multi-flow client: a TCP connection that, once open, carries one
// HTTPMultiSession. Phases: 0 idle, 1 creating, 2 connecting, 3 connected, 4 closed.
// Stack thread; owned by a shared pointer and finalized before it is released.
class HTTPMultiRequest : public std::enable_shared_from_this<HTTPMultiRequest>,
                         public CountedObject<HTTPMultiRequest> {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  // The session once performing, or the failure (then the session is null).
  using Done = std::function<void(Internal, std::shared_ptr<HTTPMultiSession>, std::exception_ptr)>;

  HTTPMultiRequest(HTTPMultiRequestListener& listener, TCPProtocol& protocol);
  ~HTTPMultiRequest();

  // Connects and performs; done gets the session or the failure. Only from phase 0 or 1.
  void start(Internal, const IPAddress& remote, unsigned short port, const HTTPMultiRequestParams& params,
             const TCPOptions& options, Done done);
  void abort(Internal);
  void finalize(Internal);

  const HTTPMultiRequestParams& getParams() const;
  std::shared_ptr<HTTPMultiSession> getSession() const;
  unsigned short getLocalPort() const;
  TCPConnectionState getConnectionState() const;
  bool isDying(TimePoint now, std::chrono::seconds timeout) const;

  class Impl;

 private:
  std::shared_ptr<Impl> mImpl;
};

}  // namespace Stack
}  // namespace Calverin
