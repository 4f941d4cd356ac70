// The receive path of a connection over a byte stream: headers are checked,
// bodies collected and decompressed, and each body decoded as a request, as the
// connection and the server do it. No input may crash, hang or exhaust memory.
#include <Calverin/Logging/Logger.h>
#include <Calverin/RPC/MessageProtocol/Message.h>
#include <Calverin/RPC/Pack.h>
#include <Calverin/RPC/Serialization.h>

#include <google/protobuf/stubs/logging.h>

#include <algorithm>
#include <string>
#include <tuple>

namespace {

void Quiet(google::protobuf::LogLevel, const char*, int, const std::string&) {}

void HandleBody(const std::string& body) {
  try {
    std::tuple<std::string, Calverin::RPC::RecursiveAttribute> request;
    Calverin::RPC::Unpack(Calverin::RPC::Deserialize(body), request);
  } catch (const std::exception&) {
    // Answered with an error reply by the server.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Calverin::RPC::MessageProtocol::Message;
  static const bool quiet = [] {
    google::protobuf::SetLogHandler(&Quiet);
    Calverin::Logging::Detail::SetTreshold(Calverin::Logging::CRITICAL);
    Calverin::Logging::Logger::Instance().setFlushFunction(Calverin::Logging::FlushFunction());
    return true;
  }();
  (void)quiet;
  const char* cursor = reinterpret_cast<const char*>(data);
  std::size_t left = size;
  while (left >= Message::HeaderLength) {
    Message frame;
    std::copy(cursor, cursor + Message::HeaderLength, frame.data().begin());
    cursor += Message::HeaderLength;
    left -= Message::HeaderLength;
    if (!frame.decode_header()) return 0;  // the connection is closed
    const std::size_t bodyLength = frame.getHeader().getTotalLength() - Message::HeaderLength;
    if (bodyLength > left) return 0;  // the stream ends before the body: the session ends
    frame.data().append(cursor, bodyLength);
    cursor += bodyLength;
    left -= bodyLength;
    if (!frame.decode_body()) return 0;
    HandleBody(frame.getBody());
  }
  return 0;
}
