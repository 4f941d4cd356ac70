/*
 * Turns a command's completion into exactly one reply on the RPC thread, with a deadline. await
 * wraps the reply in a Wait kept in mWaits and returns a completion that holds a Token. That
 * completion may be called from any thread and posts the outcome to the server's task queue; a
 * token destroyed uncalled posts a "Command dropped" error instead. expire answers overdue waits
 * with a timeout error, and pending counts the waits still open.
 */
#include <Calverin/DeviceAnswers.h>

#include <Calverin/HeartbeatError.h>

#include <algorithm>
#include <atomic>
#include <exception>

namespace Calverin {

struct DeviceAnswers::Wait {
  Wait(Reply r, Clock::time_point d) : reply(std::move(r)), deadline(d) {}

  // RPC thread only.
  void answer(std::exception_ptr error) {
    // Whichever arrives first, the posted outcome or expiry, answers; any later attempt stops
    // here.
    if (answered) return;
    answered = true;
    std::promise<void> outcome;
    if (error) {
      outcome.set_exception(error);
    } else {
      outcome.set_value();
    }
    Reply once = std::move(reply);
    once(outcome.get_future());
  }

  Reply reply;
  const Clock::time_point deadline;
  bool answered = false;
};

// Held by the command's completion only: the completion is called, or the token goes with it.
struct DeviceAnswers::Token {
  Token(RPC::Server& s, std::shared_ptr<Wait> w) : server(s), wait(std::move(w)) {}
  ~Token() {
    // A completion discarded without being called still produces an error reply.
    if (!called.load()) post(std::make_exception_ptr(HeartbeatError("Command dropped")));
  }

  void post(std::exception_ptr error) {
    std::shared_ptr<Wait> target = wait;
    // The task runs answer on the RPC thread, so Wait's fields are only touched there; the copied
    // shared_ptr keeps the Wait alive until the task runs.
    server.post_task([target, error] { target->answer(error); });
  }

  RPC::Server& server;
  const std::shared_ptr<Wait> wait;
  std::atomic<bool> called{false};
};

DeviceAnswers::DeviceAnswers(RPC::Server& server) : mServer(server) {}

DeviceAnswers::~DeviceAnswers() = default;

Command::Completion DeviceAnswers::await(Reply reply, Clock::time_point deadline) {
  auto wait = std::make_shared<Wait>(std::move(reply), deadline);
  // Answered waits are pruned on each await as well as in expire, so mWaits cannot grow from
  // answered entries.
  mWaits.erase(std::remove_if(mWaits.begin(), mWaits.end(), [](const auto& w) { return w->answered; }),
               mWaits.end());
  mWaits.push_back(wait);
  auto token = std::make_shared<Token>(mServer, wait);
  return [token](std::future<void> outcome) {
    // exchange turns a second call into a no-op and stops the token's destructor from posting a
    // dropped error.
    if (token->called.exchange(true)) return;
    std::exception_ptr error;
    try {
      outcome.get();
    } catch (...) {
      error = std::current_exception();
    }
    token->post(error);
  };
}

void DeviceAnswers::expire(Clock::time_point now) {
  std::vector<std::shared_ptr<Wait>> due;
  for (const auto& wait : mWaits) {
    if (!wait->answered && wait->deadline < now) due.push_back(wait);
  }
  for (const auto& wait : due) {
    wait->answer(std::make_exception_ptr(HeartbeatError("The device did not answer in time")));
  }
  mWaits.erase(std::remove_if(mWaits.begin(), mWaits.end(), [](const auto& w) { return w->answered; }),
               mWaits.end());
}

std::size_t DeviceAnswers::pending() {
  return static_cast<std::size_t>(
      std::count_if(mWaits.begin(), mWaits.end(), [](const auto& w) { return !w->answered; }));
}

}  // namespace Calverin
