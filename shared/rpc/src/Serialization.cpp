#include <Calverin/RPC/Serialization.h>

#include "PbMessage.pb.h"

#include <google/protobuf/io/coded_stream.h>

#include <stdexcept>

namespace Calverin {
namespace RPC {

namespace {

// Fills one PbMessage from one node.
class Composer {
 public:
  explicit Composer(PbMessage* message) : mMessage(message) {}

  void apply(const std::vector<int>& e) {
    mMessage->mutable_int32value()->Reserve(static_cast<int>(e.size()));
    for (int v : e) mMessage->add_int32value(v);
    mMessage->set_type(PbMessage::INT32);
  }
  void apply(const std::vector<long>& e) {
    mMessage->mutable_int64value()->Reserve(static_cast<int>(e.size()));
    for (long v : e) mMessage->add_int64value(v);
    mMessage->set_type(PbMessage::INT64);
  }
  void apply(const std::vector<double>& e) {
    mMessage->mutable_doublevalue()->Reserve(static_cast<int>(e.size()));
    for (double v : e) mMessage->add_doublevalue(v);
    mMessage->set_type(PbMessage::DOUBLE);
  }
  void apply(const std::vector<std::string>& e) {
    mMessage->mutable_stringvalue()->Reserve(static_cast<int>(e.size()));
    for (const auto& v : e) mMessage->add_stringvalue(v);
    mMessage->set_type(PbMessage::STRING);
  }
  void apply(const std::vector<RecursiveAttribute>& children) {
    mMessage->mutable_list()->Reserve(static_cast<int>(children.size()));
    for (const auto& child : children) {
      Composer composer(mMessage->add_list());
      child.visit(composer);
    }
    mMessage->set_type(PbMessage::LIST);
  }

 private:
  PbMessage* mMessage;
};

RecursiveAttribute Decompose(const PbMessage& message) {
  switch (message.type()) {
    case PbMessage::LIST: {
      std::vector<RecursiveAttribute> children;
      children.reserve(message.list_size());
      for (const auto& child : message.list()) children.push_back(Decompose(child));
      return RecursiveAttribute(std::move(children));
    }
    case PbMessage::INT32:
      return RecursiveAttribute(std::vector<int>(message.int32value().begin(), message.int32value().end()));
    case PbMessage::INT64:
      return RecursiveAttribute(std::vector<long>(message.int64value().begin(), message.int64value().end()));
    case PbMessage::DOUBLE:
      return RecursiveAttribute(
          std::vector<double>(message.doublevalue().begin(), message.doublevalue().end()));
    case PbMessage::STRING:
      return RecursiveAttribute(
          std::vector<std::string>(message.stringvalue().begin(), message.stringvalue().end()));
  }
  throw std::logic_error("Invalid PbMessage type.");
}

// Releases the library's descriptors and default instances at exit.
struct ProtobufShutdown {
  ~ProtobufShutdown() { google::protobuf::ShutdownProtobufLibrary(); }
} gProtobufShutdown;

}  // namespace

std::string Serialize(const RecursiveAttribute& tree) {
  PbMessage message;
  Composer composer(&message);
  tree.visit(composer);
  return message.SerializeAsString();
}

void Deserialize(const std::string& bytes, RecursiveAttribute& out) {
  static const std::runtime_error failure("Failed to deserialize message.");
  if (bytes.size() > MaxMessageBytes) throw failure;
  PbMessage message;
  // The runtime's own defaults differ between versions: set both limits here.
  google::protobuf::io::CodedInputStream input(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               static_cast<int>(bytes.size()));
  input.SetRecursionLimit(MaxMessageNesting);
  input.SetTotalBytesLimit(static_cast<int>(MaxMessageBytes));
  if (!message.ParseFromCodedStream(&input) || !input.ConsumedEntireMessage() ||
      input.CurrentPosition() != static_cast<int>(bytes.size()))
    throw failure;
  out = Decompose(message);
}

RecursiveAttribute Deserialize(const std::string& bytes) {
  RecursiveAttribute out;
  Deserialize(bytes, out);
  return out;
}

}  // namespace RPC
}  // namespace Calverin
