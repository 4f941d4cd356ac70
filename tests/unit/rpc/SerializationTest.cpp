#include <Calverin/RPC/Pack.h>
#include <Calverin/RPC/Serialization.h>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Calverin::RPC;

namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// A chain of `depth` LIST messages below the outermost one, innermost INT32 [].
std::string NestedLists(int depth) {
  std::string inner = Bytes({0x08, 0x02});
  for (int i = 0; i < depth; ++i) {
    std::string outer = Bytes({0x08, 0x01, 0x12});
    // Lengths stay below 16384, so a varint of at most two bytes.
    const std::size_t n = inner.size();
    if (n < 128) {
      outer.push_back(static_cast<char>(n));
    } else {
      outer.push_back(static_cast<char>((n & 0x7f) | 0x80));
      outer.push_back(static_cast<char>(n >> 7));
    }
    inner = outer + inner;
  }
  return inner;
}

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
  for (const auto& c : cases) {
    EXPECT_EQ(Serialize(c.tree), c.bytes);
    // Decoding gives the same tree back, which encodes to the same bytes.
    EXPECT_EQ(Serialize(Deserialize(c.bytes)), c.bytes);
  }
}

TEST(Serialization, DecoderRules) {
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
  for (const auto& bytes : refused) EXPECT_EQ(DeserializeError(bytes), failure);

  RecursiveAttribute out = Pack(3);
  EXPECT_THROW(Deserialize(Bytes({0x08, 0x06}), out), std::runtime_error);
  EXPECT_EQ(out.elements<int>().at(0), 3);  // left as it was
}

TEST(Serialization, NestingLimitIsOneHundredLevels) {
  EXPECT_NO_THROW(Deserialize(NestedLists(100)));
  EXPECT_EQ(DeserializeError(NestedLists(101)), "Failed to deserialize message.");
}

TEST(Serialization, InputLimitIs64MiB) {
  // A LIST root followed by one unknown length-delimited field filling the rest.
  auto body = [](std::size_t total) {
    std::string head = Bytes({0x08, 0x01, 0x3A});
    const std::size_t payload = total - head.size() - 4;
    for (int i = 0; i < 4; ++i) head.push_back(static_cast<char>(((payload >> (7 * i)) & 0x7f) | (i < 3 ? 0x80 : 0)));
    return head + std::string(payload, 'x');
  };
  EXPECT_EQ(Deserialize(body(MaxMessageBytes)).getType(), RecursiveAttribute::LIST);
  EXPECT_EQ(DeserializeError(body(MaxMessageBytes + 1)), "Failed to deserialize message.");
}

TEST(Serialization, RoundTripKeepsKindsAndBytes) {
  const std::string binary("\x00\x01\x80\xff", 4);
  RecursiveAttribute shared = Pack(std::vector<double>{0.5, -2.0});
  RecursiveAttribute tree = Pack(std::make_tuple(binary, shared, shared, std::vector<long>{-7, 1L << 40},
                                                 std::vector<std::string>{}, RecursiveAttribute()));
  const auto back = Deserialize(Serialize(tree)).elements<RecursiveAttribute>();
  ASSERT_EQ(back.size(), 6u);
  EXPECT_EQ(back[0].elements<std::string>().at(0), binary);
  EXPECT_EQ(back[1].elements<double>(), (std::vector<double>{0.5, -2.0}));
  EXPECT_EQ(back[2].elements<double>(), (std::vector<double>{0.5, -2.0}));
  EXPECT_EQ(back[3].elements<long>(), (std::vector<long>{-7, 1L << 40}));
  EXPECT_EQ(back[4].getType(), RecursiveAttribute::STRING);
  EXPECT_TRUE(back[4].elements<std::string>().empty());
  EXPECT_EQ(back[5].getType(), RecursiveAttribute::INT32);
}
