/*
 * Tests the RPC identifier type RemoteId, the packing of identifiers and IP addresses into
 * RecursiveAttribute trees, and how ServerObject names and finds its instances. ErrorOf turns
 * whatever a lambda throws into text, so each expected failure is checked as a string. The last
 * test queues tasks on objects and on the server before calling listen. The server's own task
 * calls stop, so listen returns once the queue has been worked through.
 */
#include <Calverin/RPC/PackAddress.h>
#include <Calverin/RPC/RemoteId.h>
#include <Calverin/RPC/Server.h>
#include <Calverin/RPC/ServerObject.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

using namespace Calverin;
using namespace Calverin::RPC;

namespace {

// std::bad_cast is caught before std::exception because it derives from it and its what() text is
// up to the library; mapping it to a fixed word keeps the expectations portable. Exceptions not
// derived from std::exception escape and fail the test.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::bad_cast&) {
    return "bad_cast";
  } catch (const std::exception& e) {
    return e.what();
  }
  // Reached only when f returns normally, so a test that expects an error fails on an empty string
  // instead of passing.
  return "";
}

}  // namespace

TEST(RemoteId, TextOrderAndKinds) {
  // A default-constructed id is neither of the two kinds; integer and string ids print their bare
  // value.
  EXPECT_EQ(RemoteId().toString(), "RemoteId()");
  EXPECT_EQ(RemoteId(-5L).toString(), "-5");
  EXPECT_EQ(RemoteId(std::string("a_1")).toString(), "a_1");
  EXPECT_TRUE(RemoteId(1L).isInt64());
  EXPECT_FALSE(RemoteId().isInt64() || RemoteId().isString());
  // Reading the wrong kind throws std::bad_cast, and so does reading an empty id.
  EXPECT_EQ(ErrorOf([] { RemoteId(1L).asString(); }), "bad_cast");
  EXPECT_EQ(ErrorOf([] { RemoteId().asInt64(); }), "bad_cast");

  const RemoteId text9(std::string("9")), int1(1L);
  // A string id sorts before an integer id even when its text is a larger number, here "9" before
  // 1.
  EXPECT_TRUE(text9 < int1);
  EXPECT_FALSE(int1 < text9);
  EXPECT_TRUE(RemoteId(-1L) < RemoteId(0L));
  EXPECT_TRUE(RemoteId(std::string("ab")) < RemoteId(std::string("abc")));
  // Strings compare character by character, so the longer "abc" still sorts before "b".
  EXPECT_TRUE(RemoteId(std::string("abc")) < RemoteId(std::string("b")));
  // The empty id sorts before even an empty string, and the order is strict: nothing is less than
  // itself.
  EXPECT_TRUE(RemoteId() < RemoteId(std::string()));
  EXPECT_FALSE(RemoteId() < RemoteId());
  // Equality compares the kind as well as the value.
  EXPECT_FALSE(RemoteId(std::string("1")) == RemoteId(1L));
  EXPECT_TRUE(RemoteId(std::string("x")) == RemoteId(std::string("x")));
}

TEST(RemoteId, PackAndUnpack) {
  RemoteId id;
  // Unpack reads element 0 of a STRING or INT64 node and ignores the rest, here "x".
  Unpack(RecursiveAttribute(std::vector<std::string>{"Calverin::StreamController_0", "x"}), id);
  EXPECT_EQ(id.asString(), "Calverin::StreamController_0");
  Unpack(RecursiveAttribute(std::vector<long>{7}), id);
  EXPECT_EQ(id.asInt64(), 7);
  RemoteId untouched(3L);
  // An INT32 node is neither kind: Unpack throws and leaves the target holding 3.
  EXPECT_EQ(ErrorOf([&] { Unpack(RecursiveAttribute(std::vector<int>{7}), untouched); }), "bad_cast");
  EXPECT_EQ(untouched.asInt64(), 3);
  // An INT64 node without elements fails inside vector::at, so the message is the standard
  // library's range-check text.
  EXPECT_EQ(ErrorOf([&] { Unpack(RecursiveAttribute(std::vector<long>{}), id); }),
            "vector::_M_range_check: __n (which is 0) >= this->size() (which is 0)");

  // An empty vector has no element to decide the kind, so it packs as an empty INT32 node, and
  // that node unpacks back to an empty vector.
  const RecursiveAttribute none = Pack(std::vector<RemoteId>{});
  EXPECT_EQ(none.getType(), RecursiveAttribute::INT32);
  std::vector<RemoteId> back;
  Unpack(none, back);
  EXPECT_TRUE(back.empty());
  // Integer ids pack as one INT64 node; a vector that mixes kinds cannot be packed and throws
  // std::bad_cast.
  EXPECT_EQ(Pack(std::vector<RemoteId>{RemoteId(1L), RemoteId(2L)}).elements<long>(), (std::vector<long>{1, 2}));
  EXPECT_EQ(ErrorOf([] { Pack(std::vector<RemoteId>{RemoteId(1L), RemoteId(std::string("a"))}); }), "bad_cast");
  Unpack(RecursiveAttribute(std::vector<std::string>{"a", "b"}), back);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].asString(), "b");
  std::vector<RemoteId> fresh;
  // A DOUBLE node matches neither id kind.
  EXPECT_EQ(ErrorOf([&] { Unpack(RecursiveAttribute(std::vector<double>{1.0}), fresh); }), "bad_cast");
  // Inside an argument tuple the identifier rules apply too.
  auto args = Extract<std::tuple<RemoteId, std::vector<RemoteId>>>(
      Pack(std::make_tuple(RemoteId(std::string("o")), std::vector<RemoteId>{RemoteId(4L)})));
  EXPECT_EQ(std::get<1>(args).at(0).asInt64(), 4);
}

TEST(RemoteId, AddressesTravelAsText) {
  // Addresses pack as a one-element STRING node holding their text, and unpacking parses that
  // text.
  const auto v4 = IPv4Address::FromString("192.168.1.10");
  EXPECT_EQ(Pack(v4).elements<std::string>().at(0), "192.168.1.10");
  IPv4Address back;
  Unpack(Pack(v4), back);
  EXPECT_EQ(back, v4);
  std::vector<IPv6Address> many;
  Unpack(Pack(std::vector<IPv6Address>{IPv6Address::FromString("::1")}), many);
  EXPECT_EQ(many.at(0), IPv6Address::FromString("::1"));
  try {
    // Unpacking text that does not parse throws ParseError carrying the rejected text; FAIL runs
    // only if nothing is thrown.
    Unpack(Pack(std::string("10.0.0.300")), back);
    FAIL();
  } catch (const IPv4Address::ParseError& e) {
    EXPECT_EQ(e.mText, "10.0.0.300");
  }
}

namespace Calverin {
// The smallest possible ServerObject subclasses. The template argument gives the class name that
// appears in the ids.
class Widget : public RPC::ServerObject<Widget> {
 public:
  explicit Widget(RPC::Server& server) : ServerObject(server) {}
};
class Gadget : public RPC::ServerObject<Gadget> {
 public:
  explicit Gadget(RPC::Server& server) : ServerObject(server) {}
};
}  // namespace Calverin

TEST(ServerObject, NamesCountPerClassAndAreNeverReused) {
  Server server;
  auto w0 = std::make_unique<Widget>(server);
  auto g0 = std::make_unique<Gadget>(server);
  auto w1 = std::make_unique<Widget>(server);
  // Ids are "<qualified class name>_<n>" with a separate count per class, so Gadget starts at 0
  // even though it was created between the two Widgets.
  EXPECT_EQ(w0->getRemoteId().asString(), "Calverin::Widget_0");
  EXPECT_EQ(w1->getRemoteId().asString(), "Calverin::Widget_1");
  EXPECT_EQ(g0->getRemoteId().asString(), "Calverin::Gadget_0");
  EXPECT_EQ(&Widget::GetById(w1->getRemoteId()), w1.get());
  // A Gadget's id exists, but fetching it as a Widget throws std::bad_cast; an id nobody holds
  // throws with the id in the message.
  EXPECT_EQ(ErrorOf([&] { Widget::GetById(g0->getRemoteId()); }), "bad_cast");
  EXPECT_EQ(ErrorOf([] { ServerObjectInterface::GetInterfaceById(RemoteId(0L)); }), "Remote object not found: 0");

  // The id is copied before reset, because w0 is gone afterwards.
  const RemoteId gone = w0->getRemoteId();
  {
    // The capture only lives in this block, so it records the destructor's TRACE line and nothing
    // after it.
    Testing::LogCapture log(Logging::TRACE);
    w0.reset();
    EXPECT_TRUE(log.contains("~Calverin::RPC::ServerObject<Calverin::Widget>"));
  }
  // FindInterfaceById reports a destroyed object as nullptr instead of throwing.
  EXPECT_EQ(ServerObjectInterface::FindInterfaceById(gone), nullptr);
  // The next Widget gets number 2: the number of the destroyed Widget_0 is not given out again.
  EXPECT_EQ(Widget(server).getRemoteId().asString(), "Calverin::Widget_2");
}

TEST(ServerObject, PostedTasksRunOnlyWhileTheObjectLives) {
  Server server;
  auto alive = std::make_unique<Widget>(server);
  auto doomed = std::make_unique<Widget>(server);
  int ran = 0;
  alive->post_task([&] { ++ran; });
  doomed->post_task([&] { ran += 100; });
  // doomed's task was queued but must not run after its object is gone, so ran ends at 1 and not
  // 101. The stop task is queued after both object tasks, and the mapper rethrows unchanged so
  // failures surface here.
  doomed.reset();
  server.post_task([&] { server.stop(); });
  server.setExceptionMapper([] { throw; });
  server.listen(0);
  EXPECT_EQ(ran, 1);
}
