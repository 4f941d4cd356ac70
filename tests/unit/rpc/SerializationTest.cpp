/*
 * Tests the binary encoding of RecursiveAttribute trees. It covers fixed byte examples, what the
 * decoder accepts and refuses, the nesting and input-size limits, round trips, and a randomized
 * comparison with a protobuf-generated PbMessage. Bytes, NestedLists and the body lambda build raw
 * inputs. DeserializeError turns a refusal into its message. The last test builds each random
 * tree's bytes twice, once through Serialize and once through Compose and the generated code, and
 * requires them to be equal.
 */
#include <Calverin/RPC/Pack.h>
#include <Calverin/RPC/Serialization.h>

#include "PbMessage.pb.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <stdexcept>

using namespace Calverin::RPC;

namespace {

// Each int is narrowed to one char, so values must lie in 0..255 to mean a single byte.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// A chain of `depth` LIST messages below the outermost one, innermost INT32 [].
std::string NestedLists(int depth) {
  std::string inner = Bytes({0x08, 0x02});
  for (int i = 0; i < depth; ++i) {
    // Each pass wraps the current node in one more list header, followed by the child's length and
    // then the child.
    std::string outer = Bytes({0x08, 0x01, 0x12});
    // Lengths stay below 16384, so a varint of at most two bytes.
    const std::size_t n = inner.size();
    // Varint length: 7 bits per byte, with the high bit set on every byte except the last. For
    // example, n = 200 gives 0xC8 and then 0x01.
    if (n < 128) {
      outer.push_back(static_cast<char>(n));
    } else {
      outer.push_back(static_cast<char>((n & 0x7f) | 0x80));
      outer.push_back(static_cast<char>(n >> 7));
    }
    // The new level is prepended, so depth 0 returns only the innermost node and depth d returns d
    // list levels around it.
    inner = outer + inner;
  }
  return inner;
}

// Only std::runtime_error is caught; any other exception escapes and fails the test, and a
// successful decode returns an empty string.
std::string DeserializeError(const std::string& bytes) {
  try {
    Deserialize(bytes);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(Serialization, ByteExamples) {
  struct Case {
    RecursiveAttribute tree;
    std::string bytes;
  };
  // Each case pairs a tree with the exact bytes Serialize must produce. Scalars pack as
  // one-element nodes, and tuples as LIST nodes whose children follow in order.
  const Case cases[] = {
      {Pack(5), Bytes({0x08, 0x02, 0x1A, 0x01, 0x05})},
      {RecursiveAttribute(), Bytes({0x08, 0x02})},
      {Pack(-1), Bytes({0x08, 0x02, 0x1A, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
      {Pack(5L), Bytes({0x08, 0x03, 0x22, 0x01, 0x05})},
      {Pack(1.0), Bytes({0x08, 0x04, 0x2A, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F})},
      {Pack(std::string("abc")), Bytes({0x08, 0x05, 0x32, 0x03, 0x61, 0x62, 0x63})},
      {Pack(std::make_tuple(5)), Bytes({0x08, 0x01, 0x12, 0x05, 0x08, 0x02, 0x1A, 0x01, 0x05})},
      {Pack(std::make_tuple(std::vector<int>{1, 2}, std::vector<long>{10, 20})),
       Bytes({0x08, 0x01, 0x12, 0x06, 0x08, 0x02, 0x1A, 0x02, 0x01, 0x02, 0x12, 0x06, 0x08, 0x03, 0x22, 0x02,
              0x0A, 0x14})},
  };
  // Each case is checked both ways: encoding the tree, and encoding again what decoding its bytes
  // gives.
  for (const auto& c : cases) {
    EXPECT_EQ(Serialize(c.tree), c.bytes);
    // Decoding gives the same tree back, which encodes to the same bytes.
    EXPECT_EQ(Serialize(Deserialize(c.bytes)), c.bytes);
  }
}

TEST(Serialization, DecoderRules) {
  // Values given as separate entries instead of one packed run are collected in order.
  EXPECT_EQ(Deserialize(Bytes({0x08, 0x02, 0x18, 0x05, 0x18, 0x06})).elements<int>(), (std::vector<int>{5, 6}));
  // Entries of another kind than the type are ignored.
  EXPECT_TRUE(Deserialize(Bytes({0x08, 0x02, 0x32, 0x01, 0x41})).elements<int>().empty());
  // Unknown fields are skipped; the last valid type counts.
  EXPECT_EQ(Deserialize(Bytes({0x08, 0x05, 0x38, 0x01, 0x32, 0x01, 0x41})).elements<std::string>().at(0), "A");
  EXPECT_EQ(Deserialize(Bytes({0x08, 0x05, 0x08, 0x02, 0x1A, 0x01, 0x07})).elements<int>().at(0), 7);
}

TEST(Serialization, RefusalsSayFailedToDeserialize) {
  const std::string failure = "Failed to deserialize message.";
  const std::string refused[] = {
      std::string(),
      Bytes({0x08, 0x06}),                          // no such type
      Bytes({0x08, 0x01, 0x12, 0x02, 0x1A, 0x00}),  // child without type
      Bytes({0x08, 0x02, 0x1A, 0x05, 0x01}),        // truncated packed field
      Bytes({0x08}),                                // truncated varint
      Bytes({0x08, 0x02, 0x0F}),                    // invalid wire type
      Bytes({0x08, 0x01, 0x12, 0x7F, 0x08}),        // child longer than the input
  };
  // Every refusal, whatever its cause, gives the same message.
  for (const auto& bytes : refused) EXPECT_EQ(DeserializeError(bytes), failure);

  RecursiveAttribute out = Pack(3);
  // The two-argument form throws std::runtime_error on refusal instead of handing back a partial
  // tree.
  EXPECT_THROW(Deserialize(Bytes({0x08, 0x06}), out), std::runtime_error);
  EXPECT_EQ(out.elements<int>().at(0), 3);  // left as it was
}

TEST(Serialization, NestingLimitIsOneHundredLevels) {
  // One hundred list levels are accepted; one more is refused with the usual message.
  EXPECT_NO_THROW(Deserialize(NestedLists(100)));
  EXPECT_EQ(DeserializeError(NestedLists(101)), "Failed to deserialize message.");
}

TEST(Serialization, InputLimitIs64MiB) {
  // A LIST root followed by one unknown length-delimited field filling the rest.
  auto body = [](std::size_t total) {
    // body(total) returns exactly total bytes: a three-byte head, a four-byte length and total − 7
    // filler bytes.
    std::string head = Bytes({0x08, 0x01, 0x3A});
    const std::size_t payload = total - head.size() - 4;
    // The length is always written as four varint bytes, the first three with the continuation
    // bit. This holds only for payloads below 2^28, which MaxMessageBytes is.
    for (int i = 0; i < 4; ++i) head.push_back(static_cast<char>(((payload >> (7 * i)) & 0x7f) | (i < 3 ? 0x80 : 0)));
    return head + std::string(payload, 'x');
  };
  // Input of exactly MaxMessageBytes is decoded; one byte more is refused.
  EXPECT_EQ(Deserialize(body(MaxMessageBytes)).getType(), RecursiveAttribute::LIST);
  EXPECT_EQ(DeserializeError(body(MaxMessageBytes + 1)), "Failed to deserialize message.");
}

TEST(Serialization, RoundTripKeepsKindsAndBytes) {
  // Text with a NUL and high bytes has to come back byte for byte.
  const std::string binary("\x00\x01\x80\xff", 4);
  // The same node appears twice in the tuple, and both places must come back with its values.
  RecursiveAttribute shared = Pack(std::vector<double>{0.5, -2.0});
  RecursiveAttribute tree = Pack(std::make_tuple(binary, shared, shared, std::vector<long>{-7, 1L << 40},
                                                 std::vector<std::string>{}, RecursiveAttribute()));
  const auto back = Deserialize(Serialize(tree)).elements<RecursiveAttribute>();
  ASSERT_EQ(back.size(), 6u);
  EXPECT_EQ(back[0].elements<std::string>().at(0), binary);
  EXPECT_EQ(back[1].elements<double>(), (std::vector<double>{0.5, -2.0}));
  EXPECT_EQ(back[2].elements<double>(), (std::vector<double>{0.5, -2.0}));
  EXPECT_EQ(back[3].elements<long>(), (std::vector<long>{-7, 1L << 40}));
  // An empty string vector keeps its STRING kind even with no elements, and a default
  // RecursiveAttribute is an empty INT32 node.
  EXPECT_EQ(back[4].getType(), RecursiveAttribute::STRING);
  EXPECT_TRUE(back[4].elements<std::string>().empty());
  EXPECT_EQ(back[5].getType(), RecursiveAttribute::INT32);
}

namespace {

// The message that the generated code builds for a tree, as the reference for the encoder.
void Compose(const RecursiveAttribute& node, PbMessage& message) {
  // The cast assumes the RecursiveAttribute and PbMessage type enums use the same values.
  message.set_type(static_cast<PbMessage::Type>(node.getType()));
  switch (node.getType()) {
    case RecursiveAttribute::LIST:
      // Each child becomes a nested message, so the message has the same shape as the tree.
      for (const auto& child : node.elements<RecursiveAttribute>()) Compose(child, *message.add_list());
      break;
    case RecursiveAttribute::INT32:
      for (int v : node.elements<int>()) message.add_int32value(v);
      break;
    case RecursiveAttribute::INT64:
      for (long v : node.elements<long>()) message.add_int64value(v);
      break;
    case RecursiveAttribute::DOUBLE:
      for (double v : node.elements<double>()) message.add_doublevalue(v);
      break;
    case RecursiveAttribute::STRING:
      for (const auto& v : node.elements<std::string>()) message.add_stringvalue(v);
      break;
  }
}

// Trees of every kind, with element counts and string lengths whose varints take one to
// three bytes, negative and extreme numbers and nested lists.
RecursiveAttribute RandomTree(std::mt19937& random, int depth) {
  // A bound is chosen first and the count drawn up to it, so a quarter of the draws give zero and
  // the others spread over short and long lengths.
  const auto count = [&random] {
    const std::size_t limits[] = {0, 3, 200, 20000};
    return std::uniform_int_distribution<std::size_t>(0, limits[random() % 4])(random);
  };
  // At depth 0 only the leaf kinds 1–4 are drawn, so no tree nests more than depth lists.
  switch (depth > 0 ? random() % 5 : 1 + random() % 4) {
    case 0: {
      // Lists get zero to five children.
      std::vector<RecursiveAttribute> children(random() % 6);
      for (auto& child : children) child = RandomTree(random, depth - 1);
      return RecursiveAttribute(std::move(children));
    }
    case 1: {
      std::vector<int> e(count());
      // Shifting right by a random amount spreads magnitudes, and the shift keeps the sign of
      // negative values. Element 0 is then forced to the smallest int.
      for (auto& v : e) v = static_cast<int>(random()) >> (random() % 32);
      if (!e.empty()) e[0] = std::numeric_limits<int>::min();
      return RecursiveAttribute(std::move(e));
    }
    case 2: {
      std::vector<long> e(count());
      // Two 32-bit draws make one 64-bit value, and the last element is forced to the smallest
      // long.
      for (auto& v : e) v = static_cast<long>((std::uint64_t(random()) << 32) | random()) >> (random() % 64);
      if (!e.empty()) e.back() = std::numeric_limits<long>::min();
      return RecursiveAttribute(std::move(e));
    }
    case 3: {
      // The modulo caps doubles at 299 per node, and the string counts below at 49.
      std::vector<double> e(count() % 300);
      for (auto& v : e) v = std::uniform_real_distribution<double>(-1e300, 1e300)(random);
      return RecursiveAttribute(std::move(e));
    }
    default: {
      std::vector<std::string> e(count() % 50);
      // Each string repeats one random char up to 20000 times, so its length varint takes one to
      // three bytes.
      for (auto& v : e) v.assign(count(), static_cast<char>(random()));
      return RecursiveAttribute(std::move(e));
    }
  }
}

}  // namespace

TEST(Serialization, BytesAreThoseOfTheGeneratedCode) {
  // The fixed seed makes every run build the same 300 trees, and the message names the failing
  // index.
  std::mt19937 random(36);
  for (int i = 0; i < 300; ++i) {
    const RecursiveAttribute tree = RandomTree(random, 4);
    PbMessage message;
    Compose(tree, message);
    ASSERT_EQ(Serialize(tree), message.SerializeAsString()) << "tree " << i;
  }
}
