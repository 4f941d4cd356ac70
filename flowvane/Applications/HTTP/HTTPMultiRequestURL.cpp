#include "Applications/HTTP/HTTPMultiRequestURL.h"

#include <boost/lexical_cast.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace Calverin {
namespace Stack {

namespace {

constexpr std::size_t kMostFields = 8;

bool Equals(StringRef text, const char* word) {
  const std::size_t n = std::strlen(word);
  return text.size() == n && std::memcmp(text.begin, word, n) == 0;
}

const char* Find(StringRef text, char c) {
  const void* at = std::memchr(text.begin, c, text.size());
  return at ? static_cast<const char*>(at) : nullptr;
}

// Digits alone, as a client sends them, are read without lexical_cast's stream: up to 15
// digits a double holds the value exactly, so either reading gives the same number.
constexpr std::size_t kMostPlainDigits = 15;

bool ReadPlainDigits(StringRef text, std::int64_t& out) {
  if (text.size() == 0 || text.size() > kMostPlainDigits) return false;
  std::int64_t value = 0;
  for (const char* p = text.begin; p != text.end; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
  }
  out = value;
  return true;
}

bool ReadSize(StringRef text, std::int64_t& out) {
  if (ReadPlainDigits(text, out)) return true;
  try {
    out = boost::lexical_cast<std::int64_t>(text.begin, text.size());
  } catch (const boost::bad_lexical_cast&) {
    return false;
  }
  return out >= 0;
}

// Not-a-number is refused: it would stall a rate and make no sense as a time.
bool ReadNonNegative(StringRef text, double& out) {
  if (text.size() == 0) return false;
  std::int64_t whole = 0;
  if (ReadPlainDigits(text, whole)) {
    out = static_cast<double>(whole);
    return true;
  }
  const char last = *(text.end - 1);
  if (last == '+' || last == '-' || last == 'e' || last == 'E') return false;
  try {
    out = boost::lexical_cast<double>(text.begin, text.size());
  } catch (const boost::bad_lexical_cast&) {
    return false;
  }
  return !std::isnan(out) && out >= 0;
}

// A time beyond what 64 bits of nanoseconds hold (infinity too) means no limit.
std::chrono::nanoseconds ToNanoseconds(double seconds) {
  const double ns = seconds * 1e9;
  if (ns >= 9223372036854775807.0) return std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max());
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

bool ParseField(StringRef field, HTTPMultiRequestURL& url) {
  const char* equals = Find(field, '=');
  if (!equals) return false;
  const StringRef key{field.begin, equals};
  const StringRef value{equals + 1, field.end};
  if (Find(value, '=')) return false;
  if (Equals(key, "size")) {
    std::int64_t size = 0;
    if (!ReadSize(value, size)) return false;
    url.mSize = size;
    return true;
  }
  double number = 0;
  if (Equals(key, "time")) {
    if (!ReadNonNegative(value, number)) return false;
    url.mTime = ToNanoseconds(number);
    return true;
  }
  if (Equals(key, "rate")) {
    if (!ReadNonNegative(value, number)) return false;
    url.mRate = number;
    return true;
  }
  return false;
}

}  // namespace

bool HTTPMultiRequestURL::tryParseFromStringRef(StringRef location) {
  *this = HTTPMultiRequestURL();
  if (location.size() == 0 || *location.begin != '/') return false;
  const StringRef rest{location.begin + 1, location.end};
  const char* question = Find(rest, '?');
  const StringRef path{rest.begin, question ? question : rest.end};
  if (question && Find(StringRef{question + 1, rest.end}, '?')) return false;
  if (!Equals(path, "random")) return false;
  if (!question) return true;
  // At most eight fields count; from the eighth "&" on the query is ignored.
  StringRef query{question + 1, rest.end};
  for (std::size_t n = 0; n < kMostFields; ++n) {
    const char* amp = Find(query, '&');
    if (!ParseField(StringRef{query.begin, amp ? amp : query.end}, *this)) return false;
    if (!amp) break;
    query.begin = amp + 1;
  }
  return true;
}

bool HTTPMultiRequestURL::tryParseFromString(const std::string& location) {
  return tryParseFromStringRef(StringRef{location.data(), location.data() + location.size()});
}

}  // namespace Stack
}  // namespace Calverin
