/*
 * Exercises FlowvaneServer against a temporary configuration folder holding two interfaces. It
 * covers set-up that fails on an interface the CPU plan lacks, the per-interface user listing, and
 * batch RPC calls made over a real TCP connection. Each test builds its ConfigFolder before the
 * server, so KQCONFPATH names that folder while the server is built and set up. Batch handlers are
 * registered and the exception mapper is set before listen starts on a separate thread.
 */
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/FlowvaneServer.h>
#include <Calverin/Engine/FlowvaneInterface.h>
#include <Calverin/PortLocalCPUConfig.h>

#include <LogCapture.h>
#include <RpcTestClient.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace Calverin {
namespace Communication {
namespace Probe {
// Empty tag types for do_registerBatch; the client reaches their handlers as Probe.Get/Batch and
// Probe.GetRange/Batch.
struct Get {};
struct GetRange {};
}  // namespace Probe
}  // namespace Communication
}  // namespace Calverin

using namespace Calverin;
namespace fs = std::filesystem;

namespace {

// A configuration folder with two software interfaces, named by KQCONFPATH.
class ConfigFolder {
 public:
  // The process id in the folder name keeps test processes that run at once apart; setenv
  // overwrites any KQCONFPATH already set.
  ConfigFolder() : mPath(fs::temp_directory_path() / ("fv-server-" + std::to_string(::getpid()))) {
    fs::create_directories(mPath);
    std::ofstream(mPath / "port_cfg.xml") << "<portconfig>"
                                             "<interface><name>virtual1</name><type>non-trunk</type></interface>"
                                             "<interface><name>virtual0</name><type>non-trunk</type></interface>"
                                             "</portconfig>";
    ::setenv("KQCONFPATH", mPath.c_str(), 1);
  }
  ~ConfigFolder() { fs::remove_all(mPath); }

 private:
  fs::path mPath;
};

CPUConfig planFor(std::initializer_list<const char*> names) {
  CPUConfig plan;
  plan.mastercore = 5000;  // out of range: the test thread keeps its affinity
  NodeLocalCPUConfig node;
  for (const char* name : names) {
    PortLocalCPUConfig port;
    port.name = name;
    node.ports.push_back(port);
  }
  plan.nodes.push_back(node);
  return plan;
}

// Binding to port 0 lets the system choose a free port; the acceptor closes when the function
// returns, leaving the port for server.listen.
unsigned short freePort() {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::tcp::v4(), 0});
  return acceptor.local_endpoint().port();
}

}  // namespace

TEST(FlowvaneServer, InterfaceMissingFromPlanStopsSetUpBeforeAnythingStarts) {
  ConfigFolder config;
  FlowvaneServer server;
  try {
    // Only virtual0 is in the plan, so set-up throws on virtual1.
    server.setupInterfaces(planFor({"virtual0"}));
    FAIL() << "set-up succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Port not found in CPU config: virtual1");
  }
  // Interfaces come in PCI (here: text) order; the one before the failure exists, unstarted.
  const auto interfaces = server.getPhysicalInterfaces();
  ASSERT_EQ(interfaces.size(), 1u);
  EXPECT_EQ(interfaces[0]->getDescriptor().name, "virtual0");
  EXPECT_TRUE(interfaces[0]->getFlowvaneInterfaces().empty());
}

TEST(FlowvaneServer, UsersListEveryTrafficInterface) {
  ConfigFolder config;
  FlowvaneServer server;
  // The plan's extra entry has no interface in the folder, and set-up still succeeds; only the two
  // configured interfaces are built.
  server.setupInterfaces(planFor({"extra", "virtual1", "virtual0"}));
  ASSERT_EQ(server.getPhysicalInterfaces().size(), 2u);
  server.getPhysicalInterfaces()[1]->getFlowvaneInterfaces()[0]->addUser("bob");
  server.getPhysicalInterfaces()[1]->getFlowvaneInterfaces()[0]->addUser("alice");
  server.getPhysicalInterfaces()[1]->getFlowvaneInterfaces()[0]->addUser("bob");
  const auto users = server.getUsers();
  ASSERT_EQ(users.size(), 2u);
  EXPECT_TRUE(users.at(RPC::RemoteId(std::string("virtual0"))).empty());
  // Users come back sorted with duplicates kept: bob, alice, bob are listed as alice, bob, bob.
  EXPECT_EQ(users.at(RPC::RemoteId(std::string("virtual1"))), (std::vector<std::string>{"alice", "bob", "bob"}));
  EXPECT_EQ(server.getServiceType(), "Flowvane");
  server.shutdown();
}

TEST(FlowvaneServer, BatchFormsAnswerInOrderOrFailWhole) {
  ConfigFolder config;
  FlowvaneServer server;
  std::atomic<int> calls{0};
  // The last argument matches the handler's parameter count after the session: one id for Get, and
  // an id and two longs for GetRange.
  server.do_registerBatch<Communication::Probe::Get>(
      [&calls](RPC::ClientSession&, const RPC::RemoteId& id) {
        ++calls;
        if (id.toString() == "unknown") throw std::runtime_error("Remote object not found: unknown");
        return id.toString() + "!";
      },
      std::integral_constant<int, 1>());
  server.do_registerBatch<Communication::Probe::GetRange>(
      [&calls](RPC::ClientSession&, const RPC::RemoteId& id, long from, long to) {
        ++calls;
        return id.toString() + ":" + std::to_string(from) + "-" + std::to_string(to);
      },
      std::integral_constant<int, 3>());
  // Rethrowing the current exception inside the mapper turns any std::exception into a
  // TechnicalError with the same text, which is the message the failing batch returns below.
  server.setExceptionMapper([] {
    try {
      throw;
    } catch (const std::exception& e) {
      throw Communication::TechnicalError(std::string(e.what()));
    }
  });

  const unsigned short port = freePort();
  std::thread rpc([&] { server.listen(port); });
  {
    Testing::RpcTestClient client(port);
    using RA = RPC::RecursiveAttribute;
    // A batch argument holds one vector per handler parameter; the nth elements of all vectors
    // form the nth call, and the replies keep that order.
    const RA ids(std::vector<std::string>{"a", "b", "c"});

    auto reply = client.call("Probe.Get/Batch", RA(std::vector<RA>{ids}));
    ASSERT_EQ(reply.code, 100);
    EXPECT_EQ(reply.value.elements<std::string>(), (std::vector<std::string>{"a!", "b!", "c!"}));

    reply = client.call("Probe.Get/Batch", RA(std::vector<RA>{RA(std::vector<std::string>{"a", "unknown", "c"})}));
    EXPECT_EQ(reply.code, 101);
    EXPECT_EQ(reply.message(), "Remote object not found: unknown");
    EXPECT_EQ(calls.load(), 5);  // a, b, c, a, unknown: c is never asked

    reply = client.call("Probe.GetRange/Batch",
                        RA(std::vector<RA>{RA(std::vector<std::string>{"x", "y"}), RA(std::vector<long>{1, 2}),
                                           RA(std::vector<long>{3})}));
    // Columns of 2, 2 and 1 elements don't line up, so the whole batch fails before any handler
    // runs, as the unchanged count shows.
    EXPECT_EQ(reply.code, 101);
    EXPECT_EQ(calls.load(), 5);

    reply = client.call("Probe.GetRange/Batch",
                        RA(std::vector<RA>{RA(std::vector<std::string>{"x", "y"}), RA(std::vector<long>{1, 2}),
                                           RA(std::vector<long>{3, 4})}));
    ASSERT_EQ(reply.code, 100);
    EXPECT_EQ(reply.value.elements<std::string>(), (std::vector<std::string>{"x:1-3", "y:2-4"}));
  }
  // The client's scope has ended, so its connection is closed before shutdown; join waits for
  // listen to return.
  server.post_task([&server] { server.shutdown(); });
  rpc.join();
}
