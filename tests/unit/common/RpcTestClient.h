#pragma once

#include <Calverin/RPC/MessageProtocol/Message.h>
#include <Calverin/RPC/RecursiveAttribute.h>
#include <Calverin/RPC/Serialization.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Calverin {
namespace Testing {

// A blocking client of the RPC protocol for C++ tests: one request, one reply.
class RpcTestClient {
 public:
  struct Reply {
    int code = 0;
    RPC::RecursiveAttribute value;
    // Of an error reply (code 101): the class names and the message.
    std::vector<std::string> typeNames() const { return value.elements<RPC::RecursiveAttribute>().at(0).elements<std::string>(); }
    std::string message() const { return value.elements<RPC::RecursiveAttribute>().at(1).elements<std::string>().at(0); }
  };

  // Connects, retrying while the server is still starting.
  explicit RpcTestClient(unsigned short port) : mSocket(mContext) {
    // Set once, so all retries together are bounded by 10 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), port);
    for (;;) {
      boost::system::error_code error;
      mSocket.connect(endpoint, error);
      if (!error) return;
      // Closes the socket after a failed attempt, so the next connect opens it afresh.
      mSocket.close();
      // The message is that of the last attempt's error.
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("cannot connect: " + error.message());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  Reply call(const std::string& name, RPC::RecursiveAttribute arguments = RPC::RecursiveAttribute()) {
    const RPC::RecursiveAttribute request(
        std::vector<RPC::RecursiveAttribute>{RPC::RecursiveAttribute(std::vector<std::string>{name}), arguments});
    RPC::MessageProtocol::Message out(RPC::Serialize(request));
    boost::asio::write(mSocket, boost::asio::buffer(out.data()));

    RPC::MessageProtocol::Message in;
    // The header comes first because its total length, which includes the header, says how much is
    // still to read.
    boost::asio::read(mSocket, boost::asio::buffer(&in.data()[0], RPC::MessageProtocol::Message::HeaderLength));
    const auto total = in.getHeader().getTotalLength();
    in.data().resize(total);
    // Reads the remaining total - HeaderLength bytes; a total of 100 with a 12-byte header leaves
    // 88.
    boost::asio::read(mSocket, boost::asio::buffer(&in.data()[RPC::MessageProtocol::Message::HeaderLength],
                                                   total - RPC::MessageProtocol::Message::HeaderLength));
    if (!in.decode_body()) throw std::runtime_error("undecodable reply body");
    const auto tree = RPC::Deserialize(in.getBody());
    const auto& items = tree.elements<RPC::RecursiveAttribute>();
    // at() throws std::out_of_range if the reply has fewer elements than a code and a value.
    return Reply{items.at(0).elements<int>().at(0), items.at(1)};
  }

 private:
  boost::asio::io_context mContext;
  boost::asio::ip::tcp::socket mSocket;
};

}  // namespace Testing
}  // namespace Calverin
