#pragma once

#include <Calverin/Stack/Exception.h>

#include <boost/optional.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

// The vocabulary of the HTTP test traffic: methods, request kinds, roles, the views of
// received bytes and the parsers of a request line and of a header line.
namespace Calverin {
namespace Stack {

enum class HTTPMethod : std::int32_t { GET = 0, PUT = 1 };
enum class HTTPRequestType : std::int32_t { Size = 0, Time = 1, URI = 2 };
enum class HTTPRole : std::int32_t { Client = 0, Server = 1 };

// As a request line spells the method; any other value as "HTTPMethod(<n>)".
std::ostream& operator<<(std::ostream& os, HTTPMethod method);
std::ostream& operator<<(std::ostream& os, HTTPRequestType type);
std::ostream& operator<<(std::ostream& os, HTTPRole role);

// A view of characters owned elsewhere.
struct StringRef {
  const char* begin = nullptr;
  const char* end = nullptr;
  std::size_t size() const { return static_cast<std::size_t>(end - begin); }
  std::string str() const { return begin ? std::string(begin, end) : std::string(); }
};

struct InitialRequestLine {
  HTTPMethod method = HTTPMethod::GET;
  StringRef uri;
  StringRef version;
};

struct Header {
  std::string name;
  std::string value;
};

// Received bytes handed to a session's receive callbacks, with their reception time.
struct HTTPDecoder {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::chrono::system_clock::time_point time{};
};

CALVERIN_STACK_EXCEPTION(HTTPParseError);

// Only the first three characters count: "GETX" is GET.
boost::optional<HTTPMethod> ParseMethod(const char* begin, const char* end);
// The last character of the text (normally the line's "\r") is not part of the version.
InitialRequestLine ParseInitialRequestLine(const char* begin, const char* end);
Header ParseHeader(const char* begin, const char* end);

// Logs "<source>:<line>: throw <name>[(<argument>)]" at WARNING: the raise lines of the
// HTTP parsers, whose line numbers are fixed parts of the message clients match.
void LogHTTPThrow(const char* source, int line, const char* name, const std::string* argument = nullptr);

}  // namespace Stack
}  // namespace Calverin
