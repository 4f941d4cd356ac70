#pragma once

// Parsing of a device's JSON text without recursion and with a bounded nesting depth, so
// that no message can exhaust the "Heartbeats" thread's stack or memory by its nesting.

#include <rapidjson/document.h>

#include <cstddef>
#include <string>

namespace Calverin {
namespace Json {

// The deepest nesting of arrays and objects taken. The deepest message a device sends
// (a "resultlist" down to a snapshot's "latency") nests 8 levels.
constexpr std::size_t kMaxJsonDepth = 128;

// Parses the whole text (white space around the root value allowed) into `document`.
// False for a syntax error, anything after the root value, or nesting deeper than
// kMaxJsonDepth; the document is then null.
bool parseDocument(const std::string& text, rapidjson::Document& document);

}  // namespace Json
}  // namespace Calverin
