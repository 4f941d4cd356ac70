#pragma once

#include <Calverin/Command.h>
#include <Calverin/RPC/Server.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <vector>

namespace Calverin {

// Client replies that wait for a device to answer a queued command. Each reply is given
// exactly once, on the RPC thread: with the device's outcome, with HeartbeatError "Command
// dropped" when the command goes without being answered, or with HeartbeatError "The device
// did not answer in time" once its deadline has passed. Used on the RPC thread, except for
// the completions it hands out, which any thread may call or destroy.
class DeviceAnswers {
 public:
  using Clock = std::chrono::steady_clock;
  using Reply = std::function<void(std::future<void>)>;

  explicit DeviceAnswers(RPC::Server& server);
  ~DeviceAnswers();

  DeviceAnswers(const DeviceAnswers&) = delete;
  DeviceAnswers& operator=(const DeviceAnswers&) = delete;

  // The completion for the device command whose outcome `reply` is to give.
  Command::Completion await(Reply reply, Clock::time_point deadline);
  // Gives up every wait whose deadline lies before `now` (the daemon's timer tick).
  void expire(Clock::time_point now);
  // Replies not given yet.
  std::size_t pending();

 private:
  struct Wait;
  struct Token;

  RPC::Server& mServer;
  std::vector<std::shared_ptr<Wait>> mWaits;
};

}  // namespace Calverin
