/*
 * Checks Session on a running stack. The fixture builds a stack with an L1 bottom layer and runs
 * each body on the stack thread through run; make creates session doubles over a lower session and
 * keeps them alive. The tests trace header lengths into the payload limit and sends going down one
 * session at a time. They also cover closing: higher sessions close before lower ones, a lower
 * session closes after its last user, repeated closes wait for the first, and failures are logged.
 * Hold blocks the stack thread so queued work can outlive its session.
 */
#include "StackDoubles.h"

#include <LogCapture.h>
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <thread>

using namespace Calverin::Stack;
using Calverin::Testing::LogCapture;

namespace {

// Upper bound on every wait for stack-thread work, so a hung stack fails the test instead of
// blocking it.
constexpr auto kWait = std::chrono::seconds(20);

// A stack with its bottom layer; the test body runs on the stack thread.
class SessionTest : public ::testing::Test {
 protected:
  // The L1 layer is created inside dispatched work, which supplies the Internal that Create takes,
  // and the constructor waits for it.
  SessionTest() : stack(ProtocolStackConfig{0}) {
    run([this](Internal in) { l1 = L1Protocol::Create(in, stack); });
  }
  ~SessionTest() override {
    // A stopped scheduler refuses new work, so after a test stops it the sessions are dropped on
    // the test thread instead.
    if (stack.getScheduler().stopped()) {
      sessions.clear();
    } else {
      run([this](Internal) { sessions.clear(); });
    }
  }

  template <typename F>
  void run(F&& f) {
    auto future = stack.getScheduler().do_dispatch(std::forward<F>(f));
    Get(future, kWait);
  }

  template <typename S>
  S& make(Internal in, Session& lower, std::uint16_t header, const std::string& name) {
    // The vector keeps the owning pointer, so the returned reference stays valid until the fixture
    // clears it.
    auto s = S::Make(in, stack, lower, header, name, journal);
    sessions.push_back(s);
    return *s;
  }

  ProtocolStack stack;
  std::shared_ptr<L1Protocol> l1;
  Journal journal;
  std::vector<std::shared_ptr<Session>> sessions;
};

// Holds the stack thread until released.
struct Hold {
  explicit Hold(ProtocolStack& stack) {
    auto started = std::make_shared<std::promise<void>>();
    auto gate = mGate.get_future().share();
    // The task signals started and then blocks on the gate. Waiting for started means the stack
    // thread is inside that task when the constructor returns, so anything dispatched afterwards
    // queues behind it.
    stack.getScheduler().dispatchImpl([started, gate](Internal) {
      started->set_value();
      gate.wait();
    });
    started->get_future().wait();
  }
  ~Hold() { release(); }
  void release() {
    // The flag keeps the destructor from setting the promise a second time after an explicit
    // release, which std::promise would refuse.
    if (!mReleased) mGate.set_value();
    mReleased = true;
  }
  std::promise<void> mGate;
  bool mReleased = false;
};

}  // namespace

TEST_F(SessionTest, PayloadRoomShrinksWithEveryHeaderBelow) {
  run([&](Internal in) {
    auto& eth = make<EthernetSession>(in, *l1, 14, "eth");
    auto& tagged = make<EthernetSession>(in, *l1, 18, "vlan");
    auto& ip = make<IPv4Session>(in, eth, 20, "ip");
    // MDL is the stack's 1514 minus every header beneath: 1514 - 14 = 1500, 1514 - 18 = 1496, and
    // for ip over eth 1514 - (14 + 20) = 1480.
    EXPECT_EQ(eth.getMDL(in), 1500);
    EXPECT_EQ(tagged.getMDL(in), 1496);
    EXPECT_EQ(ip.getMDL(in), 1480);
    // mHeaderLength is the session's own header plus all headers below it.
    EXPECT_EQ(ip.mHeaderLength, 34);
    stack.mMDL = 9014;
    // The limit follows the stack's current mMDL: 9014 - 34 = 8980.
    EXPECT_EQ(ip.getMDL(in), 8980);
    // l1 has two higher-layer sessions, eth and vlan; eth has one, ip.
    EXPECT_EQ(l1->getHLSCount(), 2u);
    EXPECT_EQ(eth.getHLSCount(), 1u);
    EXPECT_FALSE(ip.hasHLS());
    EXPECT_FALSE(IsL1Session(eth));
    EXPECT_EQ(ip.getTypeName(), "SessionDouble<IPv4Tag>");
    EXPECT_EQ(ip.getStatus(), Session::Status::Initial);
  });
}

TEST_F(SessionTest, SendingGoesDownThroughEachSession) {
  run([&](Internal in) {
    auto& eth = make<EthernetSession>(in, *l1, 14, "eth");
    auto& ip = make<IPv4Session>(in, eth, 20, "ip");
    int reachedBottom = 0;
    // Replaces l1's push so the test can read the size of what reaches the bottom.
    l1->mPushFunction = [&](Internal, Packet& p) { reachedBottom = static_cast<int>(p.size()); };
    Packet packet;
    ip.push(in, packet);
    // Each session hands the packet to the one below in turn, ip before eth, and then it reaches
    // l1.
    EXPECT_EQ(journal, (Journal{"push ip", "push eth"}));
    EXPECT_EQ(reachedBottom, 8);
  });
}

TEST_F(SessionTest, ClosingTheLastUserClosesDownTheTree) {
  run([&](Internal in) {
    auto& eth = make<EthernetSession>(in, *l1, 14, "eth");
    auto& ip = make<IPv4Session>(in, eth, 20, "ip");
    // other keeps eth in use, so closing udp and then ip stops short of eth.
    auto& other = make<IPv4Session>(in, eth, 20, "other");  // keeps eth in use
    auto& udp = make<UDPSession>(in, ip, 8, "udp");
    udp.close(in, [&](Internal) { journal.push_back("callback udp"); });
    // udp's callback runs right after its own close. Then ip, left with no users, closes too,
    // while eth stays Initial because other still uses it.
    EXPECT_EQ(journal, (Journal{"close udp", "callback udp", "close ip"}));
    EXPECT_EQ(udp.getStatus(), Session::Status::Closed);
    EXPECT_EQ(ip.getStatus(), Session::Status::Closed);
    EXPECT_EQ(eth.getStatus(), Session::Status::Initial);
    EXPECT_EQ(eth.getHLSCount(), 1u);
    // Closing eth's last user closes eth as well, which leaves l1 with no higher-layer sessions.
    other.close(in);
    EXPECT_EQ(journal.back(), "close eth");
    EXPECT_EQ(eth.getStatus(), Session::Status::Closed);
    EXPECT_EQ(l1->getHLSCount(), 0u);
  });
}

TEST_F(SessionTest, HigherSessionsCloseFirst) {
  run([&](Internal in) {
    auto& eth = make<EthernetSession>(in, *l1, 14, "eth");
    auto& ip = make<IPv4Session>(in, eth, 20, "ip");
    std::vector<UDPSession*> udp;
    for (int i = 0; i < 3; ++i) {
      udp.push_back(&make<UDPSession>(in, ip, 8, "udp"));
      // mDeferred holds each close open until the test calls the stored mPending completion.
      udp.back()->mDeferred = true;
    }
    ip.mDeferred = true;
    ip.close(in, [&](Internal) { journal.push_back("callback ip"); });
    // Closing ip first closes its three udp sessions; ip's own close function waits until all
    // three have completed.
    EXPECT_EQ(journal, (Journal{"close udp", "close udp", "close udp"}));
    EXPECT_EQ(ip.getStatus(), Session::Status::Initial);
    udp[0]->mPending(in);
    udp[1]->mPending(in);
    EXPECT_EQ(ip.mCloseCalls, 0);
    udp[2]->mPending(in);
    // The third completion starts ip's close and sets it to Closing. Its own completion then makes
    // it Closed, runs its callback and closes eth, which is now unused.
    EXPECT_EQ(ip.mCloseCalls, 1);
    EXPECT_EQ(ip.getStatus(), Session::Status::Closing);
    EXPECT_EQ(journal.back(), "close ip");
    ip.mPending(in);
    EXPECT_EQ(ip.getStatus(), Session::Status::Closed);
    EXPECT_EQ(journal, (Journal{"close udp", "close udp", "close udp", "close ip", "callback ip", "close eth"}));
  });
}

TEST_F(SessionTest, RepeatedClosesWaitForTheOneUnderWay) {
  run([&](Internal in) {
    auto& eth = make<EthernetSession>(in, *l1, 14, "eth");
    eth.mDeferred = true;
    std::vector<int> order;
    eth.close(in, [&](Internal) { order.push_back(1); });
    eth.close(in, [&](Internal) { order.push_back(2); });
    // A second close while the first is under way does not call the close function again; its
    // callback waits in line.
    EXPECT_EQ(eth.mCloseCalls, 1);
    EXPECT_TRUE(order.empty());
    eth.mPending(in);
    eth.mPending(in);  // a second completion changes nothing
    // Completing runs both callbacks in the order the closes were made, and a repeated completion
    // runs nothing more.
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // On an already Closed session the callback runs at once and the close function is not called.
    eth.close(in, [&](Internal) { order.push_back(3); });  // already Closed: at once
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(eth.mCloseCalls, 1);
  });
}

TEST_F(SessionTest, WithoutCloseFunctionTheCallbackRunsAtOnce) {
  run([&](Internal in) {
    auto& eth = make<EthernetSession>(in, *l1, 14, "eth");
    // With an empty close function, close runs the callback straight away and the session stays
    // Initial and registered with l1.
    eth.setCloseFunction(Session::CloseFunction());
    bool called = false;
    eth.close(in, [&](Internal) { called = true; });
    EXPECT_TRUE(called);
    EXPECT_EQ(eth.getStatus(), Session::Status::Initial);
    EXPECT_EQ(l1->getHLSCount(), 1u);
  });
}

TEST_F(SessionTest, FailuresDuringCloseAreLoggedNotThrown) {
  LogCapture capture(Calverin::Logging::ERROR);
  run([&](Internal in) {
    auto& eth = make<EthernetSession>(in, *l1, 14, "eth");
    eth.mDeferred = true;
    bool later = false;
    // This callback throws; the error is logged and the next callback still runs.
    eth.close(in, [](Internal) { throw std::runtime_error("callback failed"); });
    eth.close(in, [&](Internal) { later = true; });
    eth.mPending(in);
    EXPECT_TRUE(later);

    auto& ip = make<IPv4Session>(in, *l1, 20, "ip");
    // A close function that throws is logged and leaves the session Closing.
    ip.setCloseFunction([](Internal, Function<void(Internal)>) { throw std::logic_error("close failed"); });
    ip.close(in);
    EXPECT_EQ(ip.getStatus(), Session::Status::Closing);

    // Not owned by a shared_ptr: shared_from_this fails, close still returns.
    EthernetSession loose(in, stack, *l1, 14, "loose", journal);
    // loose is a plain object, not owned by a shared_ptr, so shared_from_this inside close fails.
    // That failure is logged as the third line and close still returns.
    loose.close(in);
    EXPECT_THROW(loose.dispatchImpl([](Internal) {}), std::bad_weak_ptr);
  });
  const auto lines = capture.texts();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Session::close(Internal, CloseCallback): CloseCallback caught exception: callback failed");
  EXPECT_EQ(lines[1], "Session::close(Internal, CloseCallback): caught exception: close failed");
  // Only the prefix of the third line is fixed, because its text comes from the bad_weak_ptr
  // failure.
  EXPECT_EQ(lines[2].rfind("Session::close(Internal, CloseCallback): caught exception: ", 0), 0u) << lines[2];
}

TEST_F(SessionTest, CompletionAfterTheSessionIsGoneOnlyWarns) {
  LogCapture capture(Calverin::Logging::WARNING);
  run([&](Internal in) {
    auto eth = EthernetSession::Make(in, stack, *l1, 14, "eth", journal);
    eth->mDeferred = true;
    bool called = false;
    eth->close(in, [&](Internal) { called = true; });
    // Keeps a copy of the completion so it can still be called after the session is destroyed.
    Function<void(Internal)> completion = eth->mPending;
    eth.reset();
    // With the session gone, the completion logs a warning and does not run the callback.
    completion(in);
    EXPECT_FALSE(called);
  });
  EXPECT_TRUE(capture.contains("Session::close: CloseCallback: session no longer exists!"));
}

TEST_F(SessionTest, DestroyedSessionLeavesItsLowerSession) {
  run([&](Internal in) {
    auto& eth = make<EthernetSession>(in, *l1, 14, "eth");
    auto ip = IPv4Session::Make(in, stack, eth, 20, "ip", journal);
    auto udp = UDPSession::Make(in, stack, *ip, 8, "udp", journal);
    EXPECT_EQ(eth.getHLSCount(), 1u);
    // The lower session goes first: the one above must not keep pointing at it.
    ip.reset();
    EXPECT_EQ(eth.getHLSCount(), 0u);
    EXPECT_EQ(udp->getLowerLayerSession(), nullptr);
    udp->close(in);
    EXPECT_EQ(udp->getStatus(), Session::Status::Closed);
    // A session destroyed before its close leaves the set; closing the lower one then works.
    auto other = IPv4Session::Make(in, stack, eth, 20, "other", journal);
    EXPECT_EQ(eth.getHLSCount(), 1u);
    // A session destroyed without closing leaves eth's set, so eth has no users left and its close
    // reaches Closed.
    other.reset();
    EXPECT_EQ(eth.getHLSCount(), 0u);
    eth.close(in);
    EXPECT_EQ(eth.getStatus(), Session::Status::Closed);
  });
}

TEST_F(SessionTest, PushAndCloseClosesEvenWhenThePushFails) {
  run([&](Internal in) {
    auto& eth = make<EthernetSession>(in, *l1, 14, "eth");
    auto& ip = make<IPv4Session>(in, eth, 20, "ip");
    // A push function that does nothing still leaves ip Closed after push_and_close.
    l1->mPushFunction = [](Internal, Packet&) {};
    Packet packet;
    ip.push_and_close(in, packet);
    EXPECT_EQ(ip.getStatus(), Session::Status::Closed);

    auto& silent = make<IPv4Session>(in, *l1, 20, "silent");
    silent.mPushFunction = Session::PushFunction();
    // With an empty push function the push throws boost::bad_function_call, and the session still
    // ends up Closed.
    EXPECT_THROW(silent.push_and_close(in, packet), boost::bad_function_call);
    EXPECT_EQ(silent.getStatus(), Session::Status::Closed);
  });
}

TEST_F(SessionTest, ExternalCloseReportsThroughItsFuture) {
  std::shared_ptr<EthernetSession> eth;
  run([&](Internal in) { eth = EthernetSession::Make(in, stack, *l1, 14, "eth", journal); });
  // On the test thread, close takes External and returns a future that becomes ready once the
  // close has run on the stack thread.
  auto closed = eth->close(External());
  Get(closed, kWait);
  EXPECT_EQ(eth->getStatus(), Session::Status::Closed);

  std::shared_ptr<EthernetSession> gone;
  run([&](Internal in) { gone = EthernetSession::Make(in, stack, *l1, 14, "gone", journal); });
  std::future<void> never;
  {
    // While the stack thread is held, the close task queues. The session is destroyed before the
    // task can run, so the task never runs and its future throws std::future_error.
    Hold hold(stack);
    never = gone->close(External());
    gone.reset();
  }
  EXPECT_THROW(never.get(), std::future_error);

  // After the scheduler stops, an external close returns a future that is already ready, while
  // dispatchImpl and scheduleImpl throw Stopped.
  stack.getScheduler().stopScheduler();
  auto ready = eth->close(External());
  EXPECT_EQ(ready.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  ready.get();
  EXPECT_THROW(eth->dispatchImpl([](Internal) {}), Scheduler::Stopped);
  EXPECT_THROW(eth->scheduleImpl([](Internal) {}, std::chrono::steady_clock::now()), Scheduler::Stopped);
  // Everything is released here on the test thread, since the stopped scheduler can no longer run
  // work.
  eth.reset();
  l1.reset();
  sessions.clear();
  stack.mProtocols.clear();
}

TEST_F(SessionTest, WorkForAGoneSessionDoesNotRun) {
  std::shared_ptr<EthernetSession> eth;
  run([&](Internal in) { eth = EthernetSession::Make(in, stack, *l1, 14, "eth", journal); });
  // A session's dispatch returns a future holding the task's result.
  auto value = eth->dispatch([](Internal) { return 5; });
  EXPECT_EQ(Get(value, kWait), 5);

  bool ran = false;
  std::future<void> dropped;
  {
    Hold hold(stack);
    // The task is queued behind Hold and then orphaned when eth is destroyed, so it never runs and
    // its future throws std::future_error.
    dropped = eth->dispatch([&](Internal) { ran = true; });
    eth.reset();
  }
  EXPECT_THROW(dropped.get(), std::future_error);
  EXPECT_FALSE(ran);
}

TEST_F(SessionTest, TimedWorkSkipsClosedSessions) {
  std::shared_ptr<EthernetSession> open, closed;
  run([&](Internal in) {
    open = EthernetSession::Make(in, stack, *l1, 14, "open", journal);
    closed = EthernetSession::Make(in, stack, *l1, 14, "closed", journal);
    closed->close(in);
  });
  const auto now = std::chrono::steady_clock::now();
  bool closedRan = false;
  // Timed work for a Closed session is skipped and its future throws, while the open session's
  // task runs once it comes due 5 ms later.
  auto skipped = closed->schedule_at([&](Internal) { closedRan = true; }, now);
  auto runs = open->schedule_at([](Internal) { return std::string("due"); }, now + std::chrono::milliseconds(5));
  EXPECT_EQ(Get(runs, kWait), "due");
  EXPECT_THROW(skipped.get(), std::future_error);
  EXPECT_FALSE(closedRan);
  // Immediate work still reaches a Closed session while it exists.
  auto immediate = closed->dispatch([](Internal) { return 1; });
  EXPECT_EQ(Get(immediate, kWait), 1);
  // The sessions are dropped on the stack thread, inside run.
  run([&](Internal) {
    open.reset();
    closed.reset();
  });
}

TEST(SessionStatus, Printing) {
  auto text = [](Session::Status s) {
    std::ostringstream os;
    os << s;
    return os.str();
  };
  EXPECT_EQ(text(Session::Status::Initial), "Initial");
  EXPECT_EQ(text(Session::Status::Closing), "Closing");
  EXPECT_EQ(text(Session::Status::Closed), "Closed");
  // Any value outside the three statuses prints as Invalid.
  EXPECT_EQ(text(static_cast<Session::Status>(7)), "Invalid");
}
