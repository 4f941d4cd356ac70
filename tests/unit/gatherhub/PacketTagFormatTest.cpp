/*
 * Tests how packet tag formats and metrics are packed into and unpacked from RPC list attributes.
 * A TagFormat packs as a list of its type and its format, and TagMetrics packs as its two numbers.
 * Unpacking reads the first two entries and ignores the rest.
 */
#include <Calverin/Communication/PacketTagFormat.h>
#include <Calverin/RPC/Pack.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using Calverin::RPC::RecursiveAttribute;
using packet::TagFormat;
using packet::TagMetrics;
using packet::TagType;

namespace {

// Builds a list attribute with one packed int per value; asInts reads back the first int of each
// child.
RecursiveAttribute ints(std::vector<int> values) {
  std::vector<RecursiveAttribute> children;
  for (int v : values) children.push_back(Calverin::RPC::Pack(v));
  return RecursiveAttribute(std::move(children));
}

std::vector<int> asInts(const RecursiveAttribute& tree) {
  std::vector<int> values;
  for (const auto& child : tree.elements<RecursiveAttribute>()) values.push_back(child.elements<int>().at(0));
  return values;
}

}  // namespace

TEST(PacketTagFormat, PackedForms) {
  EXPECT_EQ(asInts(Pack(TagFormat(TagType::Timestamp, TagFormat::FORMAT_TIME_10NS))), (std::vector<int>{0, 2}));
  EXPECT_EQ(asInts(Pack(TagFormat(TagType::SequenceNumber, TagFormat::FORMAT_SEQUENCE_0_CRC))),
            (std::vector<int>{1, 1}));
  EXPECT_EQ(asInts(Pack(TagMetrics(8, 1))), (std::vector<int>{8, 1}));
  // The format number is packed as given, negatives included; only the type is checked.
  EXPECT_EQ(asInts(Pack(TagFormat(TagType::Timestamp, -7))), (std::vector<int>{0, -7}));  // format unchecked
  try {
    // Type 2 is neither Timestamp nor SequenceNumber, so packing throws.
    Pack(TagFormat(static_cast<TagType>(2), 0));
    FAIL() << "packed";
  } catch (const std::logic_error& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid tag format");
  }
}

TEST(PacketTagFormat, UnpackTable) {
  // An unknown type, such as 5 or -1, leaves the record untouched, format included. Entries past
  // the second are ignored, and any format number is accepted.
  const struct {
    std::vector<int> tree;
    TagFormat expected;  // from a zeroed record
  } cases[] = {
      {{0, 2}, TagFormat(TagType::Timestamp, 2)},
      {{1, 1, 9}, TagFormat(TagType::SequenceNumber, 1)},
      {{5, 2}, TagFormat(TagType::Timestamp, 0)},
      {{-1, 3}, TagFormat(TagType::Timestamp, 0)},
      {{0, 7}, TagFormat(TagType::Timestamp, 7)},
  };
  for (const auto& c : cases) {
    TagFormat out;
    Unpack(ints(c.tree), out);
    EXPECT_EQ(out, c.expected) << c.tree[0] << "," << c.tree[1];
  }
  TagFormat kept(TagType::SequenceNumber, 1);
  Unpack(ints({3, 0}), kept);
  // A record that already held values keeps them when the type is unknown.
  EXPECT_EQ(kept, TagFormat(TagType::SequenceNumber, 1));
}

TEST(PacketTagFormat, MetricsAndShortLists) {
  TagMetrics metrics;
  Unpack(ints({-3, 4, 5}), metrics);
  EXPECT_EQ(metrics, TagMetrics(-3, 4));
  TagFormat format;
  // Lists shorter than two entries throw out_of_range, and an attribute that is not a list throws
  // bad_cast.
  EXPECT_THROW(Unpack(ints({1}), format), std::out_of_range);
  EXPECT_THROW(Unpack(ints({8}), metrics), std::out_of_range);
  EXPECT_THROW(Unpack(RecursiveAttribute(), format), std::bad_cast);
}
