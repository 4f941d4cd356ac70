#pragma once

#include <Calverin/RPC/RecursiveAttribute.h>

#include <cstddef>
#include <string>

namespace Calverin {
namespace RPC {

// Limits of the decoder: nesting below the outermost message, and input size.
constexpr int MaxMessageNesting = 100;
constexpr std::size_t MaxMessageBytes = 67108864;

// Encodes a tree as PbMessage bytes. Every handle in the tree must hold a node.
std::string Serialize(const RecursiveAttribute& tree);

// Decodes PbMessage bytes into `out`; throws std::runtime_error
// "Failed to deserialize message." and leaves `out` unchanged on failure.
void Deserialize(const std::string& bytes, RecursiveAttribute& out);
void Deserialize(const char* bytes, std::size_t size, RecursiveAttribute& out);
RecursiveAttribute Deserialize(const std::string& bytes);

}  // namespace RPC
}  // namespace Calverin
