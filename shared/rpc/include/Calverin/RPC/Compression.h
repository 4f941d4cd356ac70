#pragma once

#include <cstddef>
#include <string>

namespace Calverin {
namespace RPC {

// The largest output that Uncompress produces: no request body that decodes
// (see MaxMessageBytes) is larger, so a bigger one is refused rather than built.
constexpr std::size_t MaxUncompressedBytes = 67108864;

// zlib compression of a whole buffer (zlib's default level); std::runtime_error on failure.
std::string Compress(const std::string& data);

// Compress's output into `out` when it is shorter than the data; false otherwise, with `out`
// unspecified. Compression stops as soon as the output can no longer be shorter.
bool CompressShorter(const std::string& data, std::string& out);

// zlib decompression of a whole buffer; std::runtime_error on failure, also when the
// output would exceed `bound` bytes.
std::string Uncompress(const char* begin, const char* end, std::size_t bound = MaxUncompressedBytes);
std::string Uncompress(const std::string& data, std::size_t bound = MaxUncompressedBytes);

}  // namespace RPC
}  // namespace Calverin
