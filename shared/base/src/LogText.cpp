/*
 * Makes a loggable copy of text: at most `limit` input bytes, with backslash, control and
 * non-ASCII bytes escaped so an entry stays on one line. When the text is cut, its full length is
 * appended.
 */
#include <Calverin/Logging/LogText.h>

#include <cstdio>

namespace Calverin {
namespace Logging {

std::string LogText(const std::string& text, std::size_t limit) {
  std::string out;
  // The limit counts input bytes, not output characters. A 10-byte text with limit 4 keeps 4
  // bytes, then appends "...(10 bytes)".
  const std::size_t shown = text.size() < limit ? text.size() : limit;
  out.reserve(shown + 24);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte >= 0x7f) {
      // Five chars hold "\xHH" plus the terminator.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += static_cast<char>(byte);
    }
  }
  if (shown < text.size()) out += "...(" + std::to_string(text.size()) + " bytes)";
  return out;
}

}  // namespace Logging
}  // namespace Calverin
