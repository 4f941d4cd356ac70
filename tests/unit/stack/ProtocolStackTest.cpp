/*
 * Checks ProtocolStack: a new stack's defaults, refusal of an out-of-range worker pool,
 * registration of the bottom L1 layer, lookup of layers by type, and the order in which finalize
 * and destruction visit layers. Bodies that touch layers run through OnStack, which dispatches
 * them onto the stack's scheduler and waits. Tests add layers by pushing straight into mProtocols.
 * Each lookup failure throws an exception that logs one WARNING line.
 */
#include "StackDoubles.h"

#include <LogCapture.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <typeindex>

using namespace Calverin::Stack;
using Calverin::Testing::LogCapture;

namespace {

template <typename F>
auto OnStack(ProtocolStack& stack, F&& f) {
  // Runs f on the scheduler thread and waits up to 20 seconds, returning whatever Get yields from
  // the future.
  auto future = stack.getScheduler().do_dispatch(std::forward<F>(f));
  return Get(future, std::chrono::seconds(20));
}

}  // namespace

TEST(ProtocolStack, NewStackDefaults) {
  ProtocolStack stack(ProtocolStackConfig{1});
  // 1514 is the MDL of a new stack; sessions subtract their header lengths from it.
  EXPECT_EQ(stack.mMDL, 1514);
  EXPECT_TRUE(stack.mProtocols.empty());
  EXPECT_TRUE(stack.mProtocolKeys.empty());
  EXPECT_EQ(stack.mListener, nullptr);
  EXPECT_FALSE(static_cast<bool>(stack.mHasTokens));
  // With no mHasTokens set, hasTokens answers true; once it is set, its answer is returned.
  EXPECT_TRUE(stack.hasTokens(std::chrono::steady_clock::now()));
  EXPECT_EQ(stack.getConfig().workerPool, 1);
  stack.mHasTokens = [](std::chrono::steady_clock::time_point) { return false; };
  EXPECT_FALSE(stack.hasTokens(std::chrono::steady_clock::now()));
  EXPECT_FALSE(stack.getScheduler().stopped());
}

TEST(ProtocolStack, WorkerPoolOutsideZeroAndOneIsRefused) {
  // A worker pool of 2 is out of range and is refused at construction.
  EXPECT_THROW(ProtocolStack(ProtocolStackConfig{2}), std::out_of_range);
}

TEST(ProtocolStack, BottomLayerIsItsOwnLowerLayerAndSession) {
  ProtocolStack stack(ProtocolStackConfig{0});
  OnStack(stack, [&](Internal in) {
    auto l1 = L1Protocol::Create(in, stack);
    ASSERT_EQ(stack.mProtocolKeys.size(), 1u);
    // A registration key pairs the layer's type with an index, here 0 for the first L1Protocol.
    EXPECT_EQ(stack.mProtocolKeys[0], ProtocolStackData::Key(std::type_index(typeid(L1Protocol)), 0u));
    EXPECT_EQ(stack.mProtocols[0].get(), static_cast<Protocol*>(l1.get()));
    // The bottom layer is its own lower layer and lower-layer session and has no header; close
    // runs the callback before returning.
    EXPECT_EQ(&l1->getLLP(), static_cast<Protocol*>(l1.get()));
    EXPECT_EQ(l1->getLowerLayerSession(), static_cast<Session*>(l1.get()));
    EXPECT_EQ(l1->mHeaderLength, 0);
    EXPECT_TRUE(IsL1Session(*l1));
    EXPECT_EQ(&stack.getProtocol<L1Protocol>(in), l1.get());
    bool closed = false;
    l1->close(in, [&closed](Internal) { closed = true; });
    EXPECT_TRUE(closed);
  });
}

TEST(ProtocolStack, LookupByTypeAndItsErrors) {
  ProtocolStack stack(ProtocolStackConfig{0});
  Journal journal;
  LogCapture capture(Calverin::Logging::WARNING);
  OnStack(stack, [&](Internal in) {
    auto l1 = L1Protocol::Create(in, stack);
    EXPECT_EQ(stack.findProtocol<UDPProtocol>(in), nullptr);
    EXPECT_TRUE(stack.findProtocols<UDPProtocol>(in).empty());
    try {
      stack.getProtocol<UDPProtocol>(in);
      ADD_FAILURE() << "no exception";
    } catch (const ProtocolStack::ProtocolNotRegistered& e) {
      EXPECT_STREQ(e.what(), "ProtocolNotRegistered");
      EXPECT_EQ(e.getArgString(), "UDPProtocol");
    }

    // ip6 is built but never added to mProtocols; only ip4 and udp4 join l1 as registered layers.
    auto ip4 = std::make_shared<IPv4Protocol>(stack, *l1, "ip4", &journal);
    auto ip6 = std::make_shared<IPv4Protocol>(stack, *l1, "ip6", &journal);
    auto udp4 = std::make_shared<UDPProtocol>(stack, *ip4, "udp4", &journal);
    stack.mProtocols.push_back(ip4);
    stack.mProtocols.push_back(udp4);
    EXPECT_EQ(&stack.getProtocol<UDPProtocol>(in), udp4.get());
    EXPECT_EQ(stack.findProtocol<UDPProtocol>(in), udp4.get());
    // A derived layer is found by its base class.
    EXPECT_EQ(stack.findProtocols<LayerDouble>(in).size(), 2u);

    auto udp6 = std::make_shared<UDPProtocol>(stack, *ip6, "udp6", &journal);
    stack.mProtocols.push_back(udp6);
    const auto both = stack.findProtocols<UDPProtocol>(in);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0], udp4.get());
    EXPECT_EQ(both[1], udp6.get());
    // With two UDP layers, both getProtocol and findProtocol refuse with ProtocolNotUnique rather
    // than picking one.
    EXPECT_THROW(stack.getProtocol<UDPProtocol>(in), ProtocolStack::ProtocolNotUnique);
    try {
      stack.findProtocol<UDPProtocol>(in);
      ADD_FAILURE() << "no exception";
    } catch (const ProtocolStack::ProtocolNotUnique& e) {
      EXPECT_EQ(e.getArgString(), "UDPProtocol");
    }
    stack.mProtocols.clear();
  });
  const auto lines = capture.texts();
  // Three throws give three WARNING lines, each pointing into ProtocolStack.h and carrying the
  // type name as argument.
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) EXPECT_NE(line.find("ProtocolStack.h:"), std::string::npos) << line;
  EXPECT_EQ(lines[0].substr(lines[0].find(": throw ")), ": throw ProtocolNotRegistered(UDPProtocol)");
  EXPECT_EQ(lines[1].substr(lines[1].find(": throw ")), ": throw ProtocolNotUnique(UDPProtocol)");
  EXPECT_EQ(lines[2].substr(lines[2].find(": throw ")), ": throw ProtocolNotUnique(UDPProtocol)");
}

TEST(ProtocolStack, FinalizeWalksLayersInRegistrationOrder) {
  ProtocolStack stack(ProtocolStackConfig{0});
  Journal journal;
  OnStack(stack, [&](Internal in) {
    auto l1 = L1Protocol::Create(in, stack);
    // The IPv4 double adds no finalize entry, so only the two UDP layers appear, in the order they
    // were pushed.
    auto ip = std::make_shared<IPv4Protocol>(stack, *l1, "ip", &journal);  // no hook of its own
    stack.mProtocols.push_back(ip);
    stack.mProtocols.push_back(std::make_shared<UDPProtocol>(stack, *ip, "first", &journal));
    stack.mProtocols.push_back(std::make_shared<UDPProtocol>(stack, *ip, "second", &journal));
    stack.finalize(in);
  });
  EXPECT_EQ(journal, (Journal{"finalize first", "finalize second"}));
  stack.mProtocols.clear();
}

TEST(ProtocolStack, DestructionStopsTheSchedulerThenDropsLayersInOrder) {
  Journal journal;
  std::unique_ptr<Scheduler> kept;
  {
    ProtocolStack stack(ProtocolStackConfig{0});
    // The copy shares the stack's scheduler state, since it reports stopped after the stack is
    // gone.
    kept = std::make_unique<Scheduler>(stack.getScheduler());
    OnStack(stack, [&](Internal in) {
      auto l1 = L1Protocol::Create(in, stack);
      auto a = std::make_shared<IPv4Protocol>(stack, *l1, "a", &journal);
      stack.mProtocols.push_back(a);
      stack.mProtocols.push_back(std::make_shared<UDPProtocol>(stack, *a, "b", &journal));
    });
  }
  EXPECT_TRUE(kept->stopped());
  // Destruction drops layers in registration order, a before b; afterwards the stopped scheduler
  // refuses timed work with Stopped.
  EXPECT_EQ(journal, (Journal{"destroy a", "destroy b"}));
  EXPECT_THROW(kept->schedule_at([](Internal) {}, std::chrono::steady_clock::now()), Scheduler::Stopped);
}
