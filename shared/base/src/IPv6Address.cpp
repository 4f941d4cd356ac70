/*
 * Parses IPv6 text with four POSIX extended regexes, compiled once per process and tried in order:
 * shortened with quad, full with quad, shortened, then full. The captured groups become 16-bit
 * words, stored big-endian in a 16-byte array. The same array is printed as eight groups of four
 * hex digits without "::" compression. It is also used for the solicited-node multicast address,
 * prefix tests and hashing.
 */
#include <Calverin/IPAddress.h>
#include <Calverin/IPv6Address.h>

#include <boost/functional/hash.hpp>

#include <regex.h>

#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace Calverin {

namespace {

#define FV_HEX "([0-9A-Fa-f]{1,4})"
// One decimal octet, 0 to 255, without leading zeros.
#define FV_OCTET "([0-9]|[1-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-5])"
#define FV_QUAD FV_OCTET "[.]{1}" FV_OCTET "[.]{1}" FV_OCTET "[.]{1}" FV_OCTET
// Group 1 holds the words before "::", each followed by ':'. Group 3 holds the words after it,
// each preceded by ':'. For "1:2::3", group 1 is "1:2:" and group 3 is ":3". Both need a hex
// digit, so "::" alone never matches.
#define FV_SHORT "(([0-9A-Fa-f]{1,4}:)*)[:]?((:[0-9A-Fa-f]{1,4})*)"

// Full form, shortened form, and both of them ending in a dotted quad.
const char* const kFull = "^" FV_HEX "[:]" FV_HEX "[:]" FV_HEX "[:]" FV_HEX "[:]" FV_HEX "[:]" FV_HEX "[:]" FV_HEX
                          "[:]" FV_HEX "$";
const char* const kShort = "^" FV_SHORT "$";
const char* const kFullQuad =
    "^" FV_HEX ":" FV_HEX ":" FV_HEX ":" FV_HEX ":" FV_HEX ":" FV_HEX ":" FV_QUAD "$";
const char* const kShortQuad = "^" FV_SHORT ":" FV_QUAD "$";

#undef FV_HEX
#undef FV_OCTET
#undef FV_QUAD
#undef FV_SHORT

class Pattern {
 public:
  explicit Pattern(const char* source) {
    // The patterns are constants, so a compile failure is a logic error rather than bad input.
    if (regcomp(&mRegex, source, REG_EXTENDED | REG_ICASE) != 0)
      throw std::logic_error(std::string("cannot compile address pattern ") + source);
  }
  ~Pattern() { regfree(&mRegex); }
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Matches the whole text; fills the capture groups (index 0 is the whole match).
  bool match(const std::string& text, std::vector<std::string>& groups) const {
    // The largest pattern, full with quad, has ten groups. regexec sets the unused slots to -1,
    // and those stay empty strings.
    regmatch_t m[16];
    if (regexec(&mRegex, text.c_str(), 16, m, 0) != 0) return false;
    // The same vector is reused across match attempts, so it is reset before each fill.
    groups.assign(16, std::string());
    for (int i = 0; i < 16; ++i) {
      if (m[i].rm_so >= 0) groups[i] = text.substr(m[i].rm_so, m[i].rm_eo - m[i].rm_so);
    }
    return true;
  }

 private:
  regex_t mRegex;
};

struct Patterns {
  Pattern full{kFull};
  Pattern shortened{kShort};
  Pattern fullQuad{kFullQuad};
  Pattern shortQuad{kShortQuad};
};

const Patterns& GetPatterns() {
  static const Patterns patterns;  // compiled once, thread-safe, kept for the process
  return patterns;
}

// The hex groups of a colon-separated list such as "1:2:" or ":3:4".
std::vector<unsigned> HexGroups(const std::string& list) {
  std::vector<unsigned> groups;
  std::size_t pos = 0;
  while (pos < list.size()) {
    // find returns npos for the last field, and min clamps it to the end.
    const std::size_t end = std::min(list.find(':', pos), list.size());
    if (end > pos) groups.push_back(std::strtoul(list.substr(pos, end - pos).c_str(), nullptr, 16));
    pos = end + 1;
  }
  return groups;
}

void SetWord(IPv6Address::Bytes& bytes, std::size_t word, unsigned value) {
  // Stores the word big-endian: 0x2001 becomes bytes 0x20 and 0x01.
  bytes[2 * word] = static_cast<std::uint8_t>(value >> 8);
  bytes[2 * word + 1] = static_cast<std::uint8_t>(value);
}

void SetQuad(IPv6Address::Bytes& bytes, const std::vector<std::string>& groups, std::size_t first) {
  // The quad always fills bytes 12 to 15 (words 6 and 7). The regex has already limited each octet
  // to 0..255.
  for (std::size_t i = 0; i < 4; ++i) bytes[12 + i] = static_cast<std::uint8_t>(std::atoi(groups[first + i].c_str()));
}

// Stores a shortened form: `before` from word 0 on, `after` so that it ends at word `last`.
// Refuses lists that leave no zero word for the "::" between them.
bool SetShortened(IPv6Address::Bytes& bytes, const std::string& before, const std::string& after,
                  std::size_t last) {
  const auto head = HexGroups(before);
  const auto tail = HexGroups(after);
  // Words 0..last give last+1 slots, so at most `last` listed words leave at least one zero word.
  // With last 7, "1:2:3:4:5:6:7::8" has 8 words and is refused.
  if (head.size() + tail.size() > last) return false;
  for (std::size_t i = 0; i < head.size(); ++i) SetWord(bytes, i, head[i]);
  // The tail is right-aligned. For "1::2" with last 7, 1 goes to word 0 and 2 goes to word 7.
  for (std::size_t i = 0; i < tail.size(); ++i) SetWord(bytes, last + 1 - tail.size() + i, tail[i]);
  return true;
}

}  // namespace

bool IPv6Address::assign(const std::string& text) {
  // Empty text throws instead of returning false, so callers see an exception rather than a failed
  // parse.
  if (text.empty()) throw ParseError(text);
  // Zeroed before any failure path, so a false return leaves the address all zeros, not its
  // earlier value.
  mBytes.fill(0);
  const Patterns& p = GetPatterns();
  std::vector<std::string> g;
  Bytes bytes{};
  if (p.shortQuad.match(text, g)) {
    // Group indices: groups 1 and 3 are the word lists and groups 5 to 8 the quad. The quad takes
    // words 6 and 7, so the shortened part ends at word 5.
    if (!SetShortened(bytes, g[1], g[3], 5)) return false;
    SetQuad(bytes, g, 5);
  } else if (p.fullQuad.match(text, g)) {
    // Groups 1 to 6 are the hex words and groups 7 to 10 the quad. Each word has at most four
    // digits, so it fits 16 bits.
    for (std::size_t i = 0; i < 6; ++i) SetWord(bytes, i, std::strtoul(g[i + 1].c_str(), nullptr, 16));
    SetQuad(bytes, g, 7);
  } else if (p.shortened.match(text, g)) {
    if (!SetShortened(bytes, g[1], g[3], 7)) return false;
  } else if (p.full.match(text, g)) {
    for (std::size_t i = 0; i < 8; ++i) SetWord(bytes, i, std::strtoul(g[i + 1].c_str(), nullptr, 16));
  } else if (text != "::") {
    return false;
  }
  mBytes = bytes;
  return true;
}

bool IPv6Address::IsValidAddress(const std::string& text) {
  IPv6Address scratch;
  return scratch.assign(text);
}

IPv6Address IPv6Address::FromString(const std::string& text) {
  IPv6Address address;
  if (!address.assign(text)) throw ParseError(text);
  return address;
}

std::string IPv6Address::toString() const {
  std::ostringstream os;
  os << *this;
  return os.str();
}

IPAddress IPv6Address::toIPAddress() const { return IPAddress(*this); }

IPv6Address IPv6Address::getSolicitedNodeMulticast() const {
  // Builds ff02::1:ff00:0 plus the address's low 24 bits. An address ending in 12:3456 (bytes
  // 0x12, 0x34, 0x56) gives ff02::1:ff12:3456.
  Bytes b{};
  b[0] = 0xff;
  b[1] = 0x02;
  b[11] = 0x01;
  b[12] = 0xff;
  b[13] = mBytes[13];
  b[14] = mBytes[14];
  b[15] = mBytes[15];
  return IPv6Address(b);
}

bool IPv6Address::inSubnet(const IPv6Address& other, int prefixLength) const {
  // Entry n keeps the top n bits of a byte.
  static const std::uint8_t kMasks[8] = {0x00, 0x80, 0xc0, 0xe0, 0xf0, 0xf8, 0xfc, 0xfe};
  if (prefixLength <= 0) return true;
  if (prefixLength > 128) prefixLength = 128;
  // Prefix 20: whole is 2, so bytes 0 and 1 must be equal. rest is 4, so byte 2 is compared under
  // mask 0xf0.
  const int whole = prefixLength / 8;
  for (int i = 0; i < whole; ++i) {
    if (mBytes[i] != other.mBytes[i]) return false;
  }
  const int rest = prefixLength % 8;
  // This also stops prefix 128 from reading mBytes[16].
  if (rest == 0) return true;
  return (mBytes[whole] & kMasks[rest]) == (other.mBytes[whole] & kMasks[rest]);
}

std::ostream& operator<<(std::ostream& os, const IPv6Address& address) {
  const auto& b = address.bytes();
  for (std::size_t i = 0; i < b.size(); ++i) {
    // A colon goes before each even byte except the first, so byte pairs form groups. Loopback
    // prints as 0000:...:0000:0001.
    if (i != 0 && i % 2 == 0) os << ':';
    os << std::hex << std::setw(2) << std::setfill('0') << unsigned(b[i]);
  }
  // Restores decimal output on the caller's stream.
  os << std::dec;
  return os;
}

}  // namespace Calverin

std::size_t std::hash<Calverin::IPv6Address>::operator()(const Calverin::IPv6Address& a) const noexcept {
  // Unlike IPAddress, only the bytes are hashed.
  return boost::hash_range(a.bytes().begin(), a.bytes().end());
}
