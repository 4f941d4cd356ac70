/*
 * Tests the controller tree made of the TestRoot, TestNode and TestSchedule classes. It checks RPC
 * identifiers formed from a class name and a counter, and their removal from the registry when a
 * node is destroyed. It checks the order of finalise and destructor events recorded in an
 * EventLog, and what happens when a finalise step throws or a construction fails. It also checks
 * the pre-order of getChildrenByType and navigation up to the root. Each test owns one RPC::Server
 * and destroys its root at the end.
 */
#include "TestTree.h"

#include "../common/LogCapture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace Calverin {
namespace Testing {
namespace {

using RPC::ServerObjectInterface;

std::string IdOf(const ServerObjectInterface& object) { return object.getRemoteId().toString(); }

// Reads the counter after the last underscore. "Calverin::Testing::TestNode_12" gives 12, and
// std::stol throws if no digits follow.
long NumberOf(const std::string& id) { return std::stol(id.substr(id.rfind('_') + 1)); }

class ControllerTreeTest : public ::testing::Test {
 protected:
  RPC::Server mServer;
};

TEST_F(ControllerTreeTest, IdentifiersAreClassNamesWithCountersThatAreNeverReused) {
  TestRoot& root = TestRoot::Create(mServer);
  TestNode& first = TestNode::Create(root, "first");
  const std::string firstId = IdOf(first);
  EXPECT_EQ(firstId.rfind("Calverin::Testing::TestNode_", 0), 0u) << firstId;
  EXPECT_EQ(IdOf(root).rfind("Calverin::Testing::TestRoot_", 0), 0u);
  EXPECT_EQ(&ServerObjectInterface::GetInterfaceById(first.getRemoteId()), &first);
  EXPECT_EQ(&RPC::ServerObject<TestNode>::GetById(first.getRemoteId()), &first);
  // Looking an identifier up under the wrong class throws bad_cast rather than returning the
  // object.
  EXPECT_THROW(RPC::ServerObject<TestRoot>::GetById(first.getRemoteId()), std::bad_cast);

  const RPC::RemoteId removed = first.getRemoteId();
  first.destroy();
  EXPECT_EQ(ServerObjectInterface::FindInterfaceById(removed), nullptr);
  try {
    ServerObjectInterface::GetInterfaceById(removed);
    FAIL() << "still registered";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Remote object not found: " + firstId);
  }

  // The next node of the class gets the next number, whatever became of the first.
  TestNode& second = TestNode::Create(root, "second");
  // Counters are kept per class and are not reused, so the second node gets the first node's
  // number plus one even though the first node is gone.
  EXPECT_EQ(NumberOf(IdOf(second)), NumberOf(firstId) + 1);
  std::vector<TestNode*> nodes;
  root.getChildrenByType(nodes);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0], &second);
  root.destroy();
}

TEST_F(ControllerTreeTest, FinalisesDepthFirstLaterChildrenFirstAndReleasesAfterOwnStep) {
  EventLog log;
  TestRoot& root = TestRoot::Create(mServer, &log);
  TestNode& a = TestNode::Create(root, "A", &log);
  TestNode::Create(a, "A1", &log);
  TestNode::Create(a, "A2", &log);
  TestNode& b = TestNode::Create(root, "B", &log);
  TestNode::Create(b, "B1", &log);
  std::vector<RPC::RemoteId> ids;
  std::vector<AbstractController*> all;
  root.getChildrenByType(all);
  // Asking for AbstractController collects all five descendants. The root is added by hand so that
  // its removal is checked too.
  for (auto* node : all) ids.push_back(node->getRemoteId());
  ids.push_back(root.getRemoteId());

  root.destroy();
  // Later children are finalised first and depth first: B1, then B. A node's children are
  // destroyed after its own finalise step, so dtor:B1 follows fin:B. The root's own children are
  // destroyed after fin:root, and the root is destroyed last.
  EXPECT_EQ(log, (EventLog{"fin:B1", "fin:B", "dtor:B1", "fin:A2", "fin:A1", "fin:A", "dtor:A2", "dtor:A1",
                           "fin:root", "dtor:B", "dtor:A", "dtor:root"}));
  for (const auto& id : ids) EXPECT_EQ(ServerObjectInterface::FindInterfaceById(id), nullptr) << id;
}

TEST_F(ControllerTreeTest, FailingFinaliseStepCostsOnlyThatStep) {
  LogCapture capture;
  EventLog log;
  TestRoot& root = TestRoot::Create(mServer, &log);
  // The last argument makes A's finalise step throw.
  TestNode& a = TestNode::Create(root, "A", &log, true);
  TestNode::Create(a, "A1", &log);
  TestNode::Create(root, "B", &log);
  const RPC::RemoteId aId = a.getRemoteId();

  a.destroy();  // a failing step of its own: still removed and released
  // The throw in A's step does not stop A1 from being finalised or either node from being
  // destroyed.
  EXPECT_EQ(log, (EventLog{"fin:A1", "fin:A", "dtor:A1", "dtor:A"}));
  EXPECT_EQ(ServerObjectInterface::FindInterfaceById(aId), nullptr);
  EXPECT_TRUE(capture.contains("Calverin::Testing::TestNode::do_finalize: caught exception: finalize of A failed"));
  EXPECT_TRUE(capture.contains("Calverin::Testing::TestNode::destroy"));
  // The removal is logged under whichever class name the parent's removeChild reports.
  EXPECT_TRUE(capture.contains("Calverin::Testing::TestNode::removeChild") ||
              capture.contains("Calverin::Testing::TestRoot::removeChild"));
  root.destroy();
  EXPECT_EQ(log.back(), "dtor:root");
}

TEST_F(ControllerTreeTest, FailedConstructionLeavesNothingBehind) {
  TestRoot& root = TestRoot::Create(mServer);
  const std::size_t before = [] {
    // The registry can only be read while holding its mutex, which is why a lock is passed in.
    std::lock_guard<std::mutex> lock(ServerObjectInterface::GetMutex());
    return ServerObjectInterface::GetRegisteredObjects(lock).size();
  }();
  // A failed construction must leave no child in the tree and no extra entry in the registry.
  EXPECT_THROW(root.createChild<FailingNode>(), std::runtime_error);
  std::vector<AbstractController*> children;
  root.getChildrenByType(children);
  EXPECT_TRUE(children.empty());
  {
    std::lock_guard<std::mutex> lock(ServerObjectInterface::GetMutex());
    EXPECT_EQ(ServerObjectInterface::GetRegisteredObjects(lock).size(), before);
  }
  root.destroy();
}

TEST_F(ControllerTreeTest, ChildrenByTypeIsPreOrderAndNavigationReachesTheRoot) {
  TestRoot& root = TestRoot::Create(mServer);
  TestNode& a = TestNode::Create(root, "A");
  TestSchedule& s1 = TestSchedule::Create(a);
  TestNode& a1 = TestNode::Create(a, "A1");
  TestSchedule& s2 = TestSchedule::Create(a1);
  TestNode& b = TestNode::Create(root, "B");
  TestSchedule& s3 = TestSchedule::Create(b);

  std::vector<AbstractScheduleController*> schedules;
  root.getChildrenByType(schedules);
  // Pre-order: s1 (under A) comes before s2 (under A's child A1), and both come before s3 (under
  // B).
  EXPECT_EQ(schedules, (std::vector<AbstractScheduleController*>{&s1, &s2, &s3}));
  EXPECT_EQ(root.getSchedules(), schedules);
  // getSchedules includes schedules in deeper descendants, such as s2 under A1.
  EXPECT_EQ(a.getSchedules(), (ScheduleList{&s1, &s2}));
  std::vector<TestSchedule*> none;
  s1.getChildrenByType(none);
  EXPECT_TRUE(none.empty());

  // Every node reaches the root's protocol stack and server.
  EXPECT_EQ(&s2.getProtocolStack(), &root.getProtocolStack());
  EXPECT_EQ(&s2.getServer(), &mServer);
  // A root that is no port has no port to reach.
  EXPECT_THROW(s2.getFlowvanePortController(), std::logic_error);
  EXPECT_THROW(a1.getFlowvanePort(), std::logic_error);
  root.destroy();
}

}  // namespace
}  // namespace Testing
}  // namespace Calverin
