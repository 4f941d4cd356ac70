/*
 * Packs tag formats and tag metrics into RPC attribute trees as two-element integer lists and
 * reads them back. Both types share one pair layout, so the packing and unpacking helpers must
 * agree on element order.
 */
#include <Calverin/Communication/PacketTagFormat.h>

#include <Calverin/RPC/Pack.h>

#include <stdexcept>
#include <vector>

namespace packet {

using Calverin::RPC::RecursiveAttribute;

namespace {

// Builds a list of exactly two INT32 children, first then second.
RecursiveAttribute packPair(std::int32_t first, std::int32_t second) {
  std::vector<RecursiveAttribute> children;
  children.push_back(Calverin::RPC::Pack(static_cast<int>(first)));
  children.push_back(Calverin::RPC::Pack(static_cast<int>(second)));
  return RecursiveAttribute(std::move(children));
}

// The first two list elements as INT32; std::out_of_range names the missing index.
void unpackPair(const RecursiveAttribute& tree, int& first, int& second) {
  const auto& children = tree.elements<RecursiveAttribute>();
  Calverin::RPC::Unpack(children.at(0), first);
  Calverin::RPC::Unpack(children.at(1), second);
}

}  // namespace

// Only Timestamp and SequenceNumber tags can be sent; any other type throws before anything is
// packed.
RecursiveAttribute Pack(const TagFormat& value) {
  if (value.type != TagType::Timestamp && value.type != TagType::SequenceNumber)
    throw std::logic_error("Invalid tag format");
  // For example, a Timestamp tag with format 3 packs as [int(Timestamp), 3].
  return packPair(static_cast<std::int32_t>(value.type), value.format);
}

void Unpack(const RecursiveAttribute& tree, TagFormat& out) {
  int type = 0;
  int format = 0;
  unpackPair(tree, type, format);
  // A type other than the two known ones returns quietly and leaves out unchanged, format
  // included.
  if (type != static_cast<int>(TagType::Timestamp) && type != static_cast<int>(TagType::SequenceNumber)) return;
  out.type = static_cast<TagType>(type);
  out.format = format;
}

RecursiveAttribute Pack(const TagMetrics& value) { return packPair(value.first, value.second); }

// Any two integers are accepted; out is overwritten only after both elements were read.
void Unpack(const RecursiveAttribute& tree, TagMetrics& out) {
  int first = 0;
  int second = 0;
  unpackPair(tree, first, second);
  out.first = first;
  out.second = second;
}

}  // namespace packet
