#pragma once

namespace Calverin {

namespace Stack {
class TCPSession;
}

// What a TCP session information object needs of its parent, a controller that reads one
// TCP connection (the HTTP session information): that connection. The parent must also be
// a controller of a port's tree, whose port the child takes.
class TCPSessionInfoParent {
 public:
  virtual ~TCPSessionInfoParent() = default;
  // RPC thread; the session must be alive (the child takes shared ownership of it).
  virtual Stack::TCPSession& getTCPSession() = 0;
};

}  // namespace Calverin
