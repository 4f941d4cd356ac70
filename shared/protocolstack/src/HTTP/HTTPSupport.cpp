/*
 * Provides small helpers for a plain HTTP exchange: printing methods, request types and roles to
 * streams, and parsing the request line and header lines. Every parse failure is logged through
 * LogHTTPThrow with a numeric tag and then throws HTTPParseError. ParseMethod matches a prefix,
 * ParseInitialRequestLine splits on spaces, and ParseHeader walks the line with a small state
 * machine.
 */
#include <Calverin/Stack/HTTPSupport.h>

#include <Calverin/Logging/LogHelper.h>

#include <ostream>

namespace Calverin {
namespace Stack {

namespace {

constexpr const char* kSource = "HTTPSupport";

// The line argument is a tag chosen by each caller, not the line that is running, so the same tag
// can mark the same kind of failure.
[[noreturn]] void Fail(int line) {
  LogHTTPThrow(kSource, line, "HTTPParseError");
  throw HTTPParseError();
}

}  // namespace

void LogHTTPThrow(const char* source, int line, const char* name, const std::string* argument) {
  if (argument)
    FV_LOG(WARNING) << source << ":" << line << ": throw " << name << "(" << *argument << ")";
  else
    FV_LOG(WARNING) << source << ":" << line << ": throw " << name;
}

// Values with no name print as a number, for example HTTPMethod(7).
std::ostream& operator<<(std::ostream& os, HTTPMethod method) {
  switch (method) {
    case HTTPMethod::GET: return os << "GET";
    case HTTPMethod::PUT: return os << "PUT";
  }
  return os << "HTTPMethod(" << static_cast<std::int32_t>(method) << ")";
}

std::ostream& operator<<(std::ostream& os, HTTPRequestType type) {
  // Any value other than Size prints as Time.
  return os << (type == HTTPRequestType::Size ? "Size" : "Time");
}

std::ostream& operator<<(std::ostream& os, HTTPRole role) {
  return os << (role == HTTPRole::Client ? "HTTPClient" : "HTTPServer");
}

// Only the first three characters are compared, so "GETX" also parses as GET.
boost::optional<HTTPMethod> ParseMethod(const char* begin, const char* end) {
  const std::ptrdiff_t n = end - begin;
  if (n >= 3 && begin[0] == 'G' && begin[1] == 'E' && begin[2] == 'T') return HTTPMethod::GET;
  if (n >= 3 && begin[0] == 'P' && begin[1] == 'U' && begin[2] == 'T') return HTTPMethod::PUT;
  return boost::none;
}

// For example, "GET /a HTTP/1.1\r" gives method GET, uri "/a" and version "HTTP/1.1", with the
// range's last character dropped.
InitialRequestLine ParseInitialRequestLine(const char* begin, const char* end) {
  InitialRequestLine line;
  const char* first = begin;
  while (first != end && *first != ' ') ++first;
  if (first == end) Fail(121);
  const boost::optional<HTTPMethod> method = ParseMethod(begin, first);
  if (!method) Fail(95);
  line.method = *method;
  // A space at the very end leaves no URI.
  if (first + 1 == end) Fail(121);
  const char* uri = first + 1;
  const char* second = uri;
  while (second != end && *second != ' ') ++second;
  if (second == end) Fail(121);
  line.uri = StringRef{uri, second};
  const char* version = second + 1;
  // The version must have at least two characters, because its last character is dropped.
  if (end - version < 2) Fail(107);
  line.version = StringRef{version, end - 1};
  return line;
}

// The name is everything before the first colon, and spaces after the colon are skipped. Any
// further colon, a space inside the name or a leading space or colon throws. For example, "Host:
// a" gives name "Host" and value "a". A line with no colon returns an empty name and value, and
// "Host:" gives an empty value.
Header ParseHeader(const char* begin, const char* end) {
  enum State { Start, Name, BeforeValue, Value } state = Start;
  Header header;
  const char* valueStart = nullptr;
  for (const char* p = begin; p != end; ++p) {
    const char c = *p;
    switch (state) {
      case Start:
        if (c == ' ') Fail(150);
        if (c == ':') Fail(180);
        state = Name;
        break;
      case Name:
        if (c == ' ') Fail(154);
        if (c == ':') {
          header.name.assign(begin, p);
          state = BeforeValue;
        }
        break;
      case BeforeValue:
        if (c == ':') Fail(190);
        if (c != ' ') {
          valueStart = p;
          state = Value;
        }
        break;
      case Value:
        if (c == ':') Fail(194);
        break;
    }
  }
  if (valueStart) header.value.assign(valueStart, end);
  return header;
}

}  // namespace Stack
}  // namespace Calverin
