// A small RPC server for the system tests: a few commands that exercise every
// path of the RPC layer (immediate, deferred from another thread, failing,
// objects in the registry, session clean-ups) over a real socket.
//   rpc_test_server <port> [log level]
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Communication/GetTypeName.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/RPC/Server.h>
#include <Calverin/RPC/ServerObject.h>

#include <boost/asio/signal_set.hpp>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>

namespace Calverin {
namespace Communication {
namespace Test {
// Empty tag types: each is only a type key, and Name<Tag> turns it into the command name under
// which Register or RegisterAsync files its handler.
struct Echo {};
struct Add {};
struct Deferred {};
struct DeferredFail {};
struct Throw {};
struct CreateObject {};
struct CreateOther {};
struct ObjectName {};
struct DestroyObject {};
struct AddCleanup {};
struct Big {};
struct Sessions {};
struct PostLater {};
}  // namespace Test
}  // namespace Communication

namespace Testing {

using RPC::ClientSession;
using RPC::RecursiveAttribute;
using RPC::RemoteId;

// A registry object with no behaviour of its own; CreateObject hands out its ids, and ObjectName
// and PostLater look them up with TestObject::GetById.
class TestObject : public RPC::ServerObject<TestObject> {
 public:
  explicit TestObject(RPC::Server& server) : ServerObject(server) {}
};

// A second registry object type; CreateOther hands out its ids, so a test can pass an id of the
// other type where a TestObject is looked up.
class OtherObject : public RPC::ServerObject<OtherObject> {
 public:
  explicit OtherObject(RPC::Server& server) : ServerObject(server) {}
};

// Objects created by clients, destroyed by their session's clean-up.
std::map<RemoteId, std::shared_ptr<RPC::ServerObjectInterface>> gObjects;

// Must be called while an exception is being handled, since the bare throw rethrows the current
// one. RPC exceptions pass through unchanged, any other std::exception becomes a TechnicalError
// carrying its message, and anything else, such as the int that Throw raises, becomes a
// TechnicalError without text.
void MapException() {
  try {
    throw;
  } catch (const RPC::Exception&) {
    throw;
  } catch (const std::exception& e) {
    FV_LOG(TRACE) << "Rethrowing Technical error: " << e.what();
    throw Communication::TechnicalError(std::string(e.what()));
  } catch (...) {
    FV_LOG(WARNING) << "Rethrowing Technical error: unknown exception";
    throw Communication::TechnicalError();
  }
}

template <typename Tag>
std::string Name() {
  return Communication::GetTypeName(RPC::Identity<Tag>());
}

// NoArguments is true only for handlers that take nothing but the session (CreateObject,
// CreateOther, Sessions); it selects the void argument form.
template <typename Tag, typename R, bool NoArguments = false, typename F>
void Register(RPC::Server& server, F f) {
  server.do_register<Tag>(Name<Tag>(), f, RPC::Detail::ArgumentTypeIsVoid<NoArguments>(),
                          RPC::Detail::ResultTypeTag<R>());
}

// Always registers with arguments, because every asynchronous handler here takes parameters after
// its completion callback.
template <typename Tag, typename R, typename F>
void RegisterAsync(RPC::Server& server, F f) {
  server.do_register_async<Tag>(Name<Tag>(), f, RPC::Detail::ArgumentTypeIsVoid<false>(),
                                RPC::Detail::ResultTypeTag<R>());
}

// gObjects holds the only map entry keeping the object alive; the session's clean-up erases it and
// prints "cleanup <id>". If DestroyObject erased it earlier, the later erase by key finds nothing
// and does nothing.
template <typename T>
RemoteId Create(RPC::Server& server, ClientSession& session) {
  auto object = std::make_shared<T>(server);
  const RemoteId id = object->getRemoteId();
  gObjects[id] = object;
  session.addCleanup([id] {
    std::cout << "cleanup " << id << std::endl;
    gObjects.erase(id);
  });
  return id;
}

void RegisterCommands(RPC::Server& server) {
  using namespace Communication::Test;
  Register<Echo, RecursiveAttribute>(server, [](ClientSession&, RecursiveAttribute value) { return value; });
  Register<Add, int>(server, [](ClientSession&, int a, int b) { return a + b; });
  // Completes from another thread after the given milliseconds with the value.
  RegisterAsync<Deferred, RecursiveAttribute>(
      server, [](ClientSession&, const std::function<void(std::future<RecursiveAttribute>)>& done, int delayMs,
                 RecursiveAttribute value) {
        // The handler returns at once and the reply goes out only when the detached thread calls
        // done; done, delayMs and value are copied into the thread, which outlives the handler
        // call.
        std::thread([done, delayMs, value] {
          std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
          done(RPC::Detail::MakeReadyFuture(value));
        }).detach();
      });
  RegisterAsync<DeferredFail, void>(
      server, [](ClientSession&, const std::function<void(std::future<void>)>& done, int delayMs) {
        std::thread([done, delayMs] {
          std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
          // The failure is delivered as a future holding the exception, not thrown from the
          // handler, so it reaches the client on the deferred path.
          std::promise<void> failed;
          failed.set_exception(std::make_exception_ptr(Communication::ConfigError(std::string("late"))));
          done(failed.get_future());
        }).detach();
      });
  Register<Throw, void>(server, [](ClientSession&, const std::string& kind, const std::string& text) {
    if (kind == "config") throw Communication::ConfigError(text);
    if (kind == "runtime") throw std::runtime_error(text);
    // Neither a config nor a runtime kind: a non-std exception, which only MapException's
    // catch-all branch handles.
    throw 42;
  });
  Register<CreateObject, RemoteId, true>(server, [&server](ClientSession& s) { return Create<TestObject>(server, s); });
  Register<CreateOther, RemoteId, true>(server,
                                        [&server](ClientSession& s) { return Create<OtherObject>(server, s); });
  Register<ObjectName, std::string>(server, [](ClientSession&, const RemoteId& id) {
    return TestObject::GetById(id).getRemoteId().toString();
  });
  // Erasing a missing id does nothing. The session's clean-up for that id still runs later and
  // finds nothing to erase.
  Register<DestroyObject, void>(server, [](ClientSession&, const RemoteId& id) { gObjects.erase(id); });
  // A clean-up that prints its text, or throws it when asked to.
  Register<AddCleanup, void>(server, [](ClientSession& session, const std::string& text, bool fail) {
    // text and fail are copied, because the clean-up runs when the session ends, long after this
    // handler has returned.
    session.addCleanup([text, fail] {
      if (fail) throw std::runtime_error(text);
      std::cout << "cleanup " << text << std::endl;
    });
  });
  // A text of the given size, repetitive (compressible) or random.
  Register<Big, std::string>(server, [](ClientSession&, int size, bool compressible) {
    std::string text(static_cast<std::size_t>(size), 'a');
    if (!compressible) {
      // A fixed seed gives the same random bytes on every run, so the reply can be compared
      // between runs.
      std::mt19937 random(7);
      for (auto& c : text) c = static_cast<char>(random());
    }
    return text;
  });
  Register<Sessions, int, true>(server,
                                [&server](ClientSession&) { return static_cast<int>(server.getNumberOfSessions()); });
  // Asks a worker thread to post back to an object; answers through the object once it runs.
  RegisterAsync<PostLater, std::string>(
      server, [](ClientSession&, const std::function<void(std::future<std::string>)>& done, const RemoteId& id,
                 int delayMs) {
        // The object is looked up on the server thread before the worker starts. The task is
        // posted first; the worker sleeps only after posting.
        TestObject& object = TestObject::GetById(id);
        std::thread([&object, done, delayMs] {
          object.post_task([done] { done(RPC::Detail::MakeReadyFuture(std::string("ran"))); });
          std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        }).detach();
      });
}

}  // namespace Testing
}  // namespace Calverin

int main(int argc, char** argv) {
  using namespace Calverin;
  if (argc < 2) {
    std::cerr << "usage: rpc_test_server <port> [log level]" << std::endl;
    return 2;
  }
  // atoi gives 0 for text that is not a number.
  const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
  Logging::Logger::Instance().setFlushFunction([](const Logging::LogLine& line) {
    std::cout << Logging::ToString(line.first) << ": " << line.second << std::endl;
  });
  Logging::Detail::SetTreshold(argc > 2 ? Logging::ParseLogLevel(argv[2]) : Logging::INFO);

  RPC::Server server;
  server.setExceptionMapper(&Testing::MapException);
  Testing::RegisterCommands(server);
  // The signal wait runs on the server's own I/O context, so server.stop is called from that
  // context.
  boost::asio::signal_set signals(server.getIOContext(), SIGTERM, SIGINT);
  signals.async_wait([&server](const boost::system::error_code& error, int) {
    if (!error) server.stop();
  });
  // Returns only after server.stop has run. The client objects are released before the server
  // itself goes out of scope at the end of main.
  server.listen(port);
  Testing::gObjects.clear();
  std::cout << "stopped" << std::endl;
  return 0;
}
