#pragma once

// How clients name a frame tag and its encoding. Where a tag sits and how its bytes look
// is the packet engine's business; these values only travel in commands.

#include <Calverin/RPC/RecursiveAttribute.h>

#include <cstdint>

namespace packet {

enum class TagType : std::int32_t {
  Timestamp = 0,       // the time tag
  SequenceNumber = 1,  // the sequence tag
};

struct TagFormat {
  enum TimeStampFormat : std::int32_t {
    FORMAT_TIME_US = 0,      // not supported
    FORMAT_TIME_US_CRC = 1,  // not supported
    FORMAT_TIME_10NS = 2,    // 64-bit little-endian count of 10 ns units
  };
  enum SequenceNumberFormat : std::int32_t {
    FORMAT_SEQUENCE_0_CRC = 1,  // 16-bit check word, then a 48-bit big-endian counter
  };

  TagType type = TagType::Timestamp;
  // A TimeStampFormat for the time tag, a SequenceNumberFormat for the sequence tag.
  std::int32_t format = 0;

  TagFormat() = default;
  TagFormat(TagType tagType, std::int32_t tagFormat) : type(tagType), format(tagFormat) {}

  // Only meaningful for a record of the matching type; callers check `type` first.
  TimeStampFormat GetTimeStampFormat() const { return static_cast<TimeStampFormat>(format); }
  SequenceNumberFormat GetSequenceNumberFormat() const { return static_cast<SequenceNumberFormat>(format); }

  friend bool operator==(const TagFormat& a, const TagFormat& b) { return a.type == b.type && a.format == b.format; }
  friend bool operator!=(const TagFormat& a, const TagFormat& b) { return !(a == b); }
};

// A pair the system reports as (8, 1) for either tag kind; it carries no other meaning.
struct TagMetrics {
  std::int32_t first = 0;
  std::int32_t second = 0;

  TagMetrics() = default;
  TagMetrics(std::int32_t a, std::int32_t b) : first(a), second(b) {}

  friend bool operator==(const TagMetrics& a, const TagMetrics& b) { return a.first == b.first && a.second == b.second; }
  friend bool operator!=(const TagMetrics& a, const TagMetrics& b) { return !(a == b); }
};

// LIST[INT32 type, INT32 format]; a type other than 0 or 1 throws std::logic_error
// "Invalid tag format".
Calverin::RPC::RecursiveAttribute Pack(const TagFormat& value);
// Reads the first two elements as INT32; an unknown type leaves `out` unchanged.
// Fewer than two elements throw std::out_of_range.
void Unpack(const Calverin::RPC::RecursiveAttribute& tree, TagFormat& out);

// LIST[INT32 first, INT32 second], unchecked.
Calverin::RPC::RecursiveAttribute Pack(const TagMetrics& value);
void Unpack(const Calverin::RPC::RecursiveAttribute& tree, TagMetrics& out);

}  // namespace packet
