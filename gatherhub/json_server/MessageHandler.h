#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Calverin {
namespace Json {

// The device side of one connection: binds it to a device by the first "uuid", applies
// every message to that device, builds the one reply of the connection and completes the
// reply's commands from the device's next message. Runs on the device server's thread.
class MessageHandler {
 public:
  MessageHandler();
  virtual ~MessageHandler();

  MessageHandler(const MessageHandler&) = delete;
  MessageHandler& operator=(const MessageHandler&) = delete;

  // Before each follow-up message: the reply's round trip (system clock, ns).
  void onMessageArrival(std::int64_t arrival, std::int64_t lastReplyTime);
  // Device input never makes this throw, except an error of a field's own reader,
  // which the connection deals with.
  void handleMessage(const std::string& text);
  // The reply to the first message, as compact JSON.
  std::string getReply();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl;
};

}  // namespace Json
}  // namespace Calverin
