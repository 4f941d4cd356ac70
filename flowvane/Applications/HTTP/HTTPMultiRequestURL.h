#pragma once

#include <Calverin/Stack/HTTPSupport.h>

#include <boost/optional.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace Calverin {
namespace Stack {

// What a "/random?size=..&time=..&rate=.." request location asks for; each field only when given.
struct HTTPMultiRequestURL {
  boost::optional<std::int64_t> mSize;
  boost::optional<std::chrono::nanoseconds> mTime;
  boost::optional<double> mRate;

  // True when the whole location was accepted. A refused field ends the parse; the fields
  // accepted before it keep their values. Never throws.
  bool tryParseFromStringRef(StringRef location);
  bool tryParseFromString(const std::string& location);
};

}  // namespace Stack
}  // namespace Calverin
