#pragma once

#include <cstddef>
#include <string>

namespace Calverin {
namespace Json {

// A device's text made fit for one log line: control and non-ASCII bytes and the
// backslash escaped (\n, \t, \\, \xHH), and cut after `limit` bytes of the original with
// "...(<n> bytes)" appended.
std::string printableText(const std::string& text, std::size_t limit = 512);

}  // namespace Json
}  // namespace Calverin
