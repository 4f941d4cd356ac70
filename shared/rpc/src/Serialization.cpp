#include <Calverin/RPC/Serialization.h>

#include "PbMessage.pb.h"

#include <google/protobuf/io/coded_stream.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>

namespace Calverin {
namespace RPC {

namespace {

// Writes the standard wire form of the PbMessage of a tree straight from the tree: the
// bytes that the generated code would give for it (fields in ascending number, empty
// repeated fields left out, packed numbers, a negative int32 as ten bytes), without
// building one message object per node. The first pass measures every node, in
// pre-order; the second writes, taking each child's length from that list.
class Encoder {
 public:
  std::string encode(const RecursiveAttribute& tree) {
    Measure measure{mSizes};
    tree.visit(measure);
    std::string out(mSizes.front(), '\0');
    Write write{mSizes, reinterpret_cast<std::uint8_t*>(&out[0])};
    tree.visit(write);
    return out;
  }

 private:
  // Field keys: number << 3 | wire type (0 varint, 1 64-bit, 2 length-delimited).
  static constexpr std::uint8_t kType = 0x08, kList = 0x12, kInt32 = 0x1A, kInt64 = 0x22, kDouble = 0x2A,
                                kString = 0x32;

  static std::size_t VarintSize(std::uint64_t v) {
    std::size_t n = 1;
    while (v >= 0x80) {
      v >>= 7;
      ++n;
    }
    return n;
  }
  static std::size_t Delimited(std::size_t payload) { return 1 + VarintSize(payload) + payload; }

  struct Measure {
    std::vector<std::size_t>& sizes;

    void record(std::size_t payload) { sizes.push_back(2 + payload); }
    template <typename T>
    void packed(const std::vector<T>& e) {
      std::size_t payload = 0;
      for (T v : e) payload += VarintSize(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
      record(e.empty() ? 0 : Delimited(payload));
    }
    void apply(const std::vector<int>& e) { packed(e); }
    void apply(const std::vector<long>& e) { packed(e); }
    void apply(const std::vector<double>& e) { record(e.empty() ? 0 : Delimited(8 * e.size())); }
    void apply(const std::vector<std::string>& e) {
      std::size_t payload = 0;
      for (const auto& v : e) payload += Delimited(v.size());
      record(payload);
    }
    void apply(const std::vector<RecursiveAttribute>& children) {
      const std::size_t own = sizes.size();
      sizes.push_back(0);
      std::size_t payload = 0;
      for (const auto& child : children) {
        const std::size_t at = sizes.size();
        child.visit(*this);
        payload += Delimited(sizes[at]);
      }
      sizes[own] = 2 + payload;
    }
  };

  struct Write {
    const std::vector<std::size_t>& sizes;
    std::uint8_t* out;
    std::size_t next = 0;

    void varint(std::uint64_t v) {
      while (v >= 0x80) {
        *out++ = static_cast<std::uint8_t>(v | 0x80);
        v >>= 7;
      }
      *out++ = static_cast<std::uint8_t>(v);
    }
    void start(RecursiveAttribute::Type type) {
      ++next;
      *out++ = kType;
      *out++ = static_cast<std::uint8_t>(type);
    }
    template <typename T>
    void packed(std::uint8_t key, const std::vector<T>& e) {
      if (e.empty()) return;
      std::size_t payload = 0;
      for (T v : e) payload += VarintSize(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
      *out++ = key;
      varint(payload);
      for (T v : e) varint(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
    }
    void apply(const std::vector<int>& e) {
      start(RecursiveAttribute::INT32);
      packed(kInt32, e);
    }
    void apply(const std::vector<long>& e) {
      start(RecursiveAttribute::INT64);
      packed(kInt64, e);
    }
    void apply(const std::vector<double>& e) {
      start(RecursiveAttribute::DOUBLE);
      if (e.empty()) return;
      *out++ = kDouble;
      varint(8 * e.size());
      for (double v : e) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        for (int i = 0; i < 8; ++i) *out++ = static_cast<std::uint8_t>(bits >> (8 * i));
      }
    }
    void apply(const std::vector<std::string>& e) {
      start(RecursiveAttribute::STRING);
      for (const auto& v : e) {
        *out++ = kString;
        varint(v.size());
        std::memcpy(out, v.data(), v.size());
        out += v.size();
      }
    }
    void apply(const std::vector<RecursiveAttribute>& children) {
      start(RecursiveAttribute::LIST);
      for (const auto& child : children) {
        *out++ = kList;
        varint(sizes[next]);  // the child's entry comes next in pre-order
        child.visit(*this);
      }
    }
  };

  std::vector<std::size_t> mSizes;
};

// Takes the values out of the message (a parsed message is thrown away after), so that a
// long string is not copied once more.
RecursiveAttribute Decompose(PbMessage& message) {
  switch (message.type()) {
    case PbMessage::LIST: {
      std::vector<RecursiveAttribute> children;
      children.reserve(message.list_size());
      for (auto& child : *message.mutable_list()) children.push_back(Decompose(child));
      return RecursiveAttribute(std::move(children));
    }
    case PbMessage::INT32:
      return RecursiveAttribute(std::vector<int>(message.int32value().begin(), message.int32value().end()));
    case PbMessage::INT64:
      return RecursiveAttribute(std::vector<long>(message.int64value().begin(), message.int64value().end()));
    case PbMessage::DOUBLE:
      return RecursiveAttribute(
          std::vector<double>(message.doublevalue().begin(), message.doublevalue().end()));
    case PbMessage::STRING: {
      auto& values = *message.mutable_stringvalue();
      return RecursiveAttribute(
          std::vector<std::string>(std::make_move_iterator(values.begin()), std::make_move_iterator(values.end())));
    }
  }
  throw std::logic_error("Invalid PbMessage type.");
}

// Releases the library's descriptors and default instances at exit.
struct ProtobufShutdown {
  ~ProtobufShutdown() { google::protobuf::ShutdownProtobufLibrary(); }
} gProtobufShutdown;

}  // namespace

std::string Serialize(const RecursiveAttribute& tree) { return Encoder().encode(tree); }

void Deserialize(const char* bytes, std::size_t size, RecursiveAttribute& out) {
  static const std::runtime_error failure("Failed to deserialize message.");
  if (size > MaxMessageBytes) throw failure;
  PbMessage message;
  // The runtime's own defaults differ between versions: set both limits here.
  google::protobuf::io::CodedInputStream input(reinterpret_cast<const std::uint8_t*>(bytes), static_cast<int>(size));
  input.SetRecursionLimit(MaxMessageNesting);
  input.SetTotalBytesLimit(static_cast<int>(MaxMessageBytes));
  if (!message.ParseFromCodedStream(&input) || !input.ConsumedEntireMessage() ||
      input.CurrentPosition() != static_cast<int>(size))
    throw failure;
  out = Decompose(message);
}

void Deserialize(const std::string& bytes, RecursiveAttribute& out) { Deserialize(bytes.data(), bytes.size(), out); }

RecursiveAttribute Deserialize(const std::string& bytes) {
  RecursiveAttribute out;
  Deserialize(bytes, out);
  return out;
}

}  // namespace RPC
}  // namespace Calverin
