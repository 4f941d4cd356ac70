#pragma once

#include <Calverin/IPAddress.h>
#include <Calverin/Stack/HTTPRequestParams.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/TCPConnectionState.h>
#include <Calverin/Stack/TCPOptions.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>

namespace Calverin {
namespace Stack {

class HTTPSession;
class TCPProtocol;

// Runs one HTTP test request from a port: one connection to the server, wrapped once
// established in a client-role HTTPSession that sends the request. Started once; a stop
// aborts the session. Destroying the handle does not stop the request.
class HTTPClient {
 public:
  enum class State : std::int32_t { Idle = 0, Connecting = 1, Running = 2, Stopped = 3 };
  using Completion = std::function<void(Internal, std::future<std::shared_ptr<HTTPSession>>)>;

  explicit HTTPClient(TCPProtocol& protocol);
  ~HTTPClient();

  // Only in Idle; otherwise done is dropped. Local port 0 takes the next ephemeral port.
  void start(Internal, const IPAddress& server, std::uint16_t port, const HTTPRequestParams& params,
             const TCPOptions& options, const Completion& done);
  // Waits for the established session; std::logic_error on a client that is not Idle.
  std::shared_ptr<HTTPSession> start(External, const IPAddress& server, std::uint16_t port,
                                     const HTTPRequestParams& params, const TCPOptions& options);
  void stop(Internal);
  void stop(External);

  // Any thread.
  std::shared_ptr<HTTPSession> getHTTPRequestSession() const;
  TCPConnectionState getConnectionState() const;
  bool isActive(std::chrono::system_clock::time_point now, std::chrono::seconds window) const;
  State getState() const;

  class Impl;

 private:
  std::shared_ptr<Impl> mImpl;
};

}  // namespace Stack
}  // namespace Calverin
