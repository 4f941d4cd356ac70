#include <Calverin/RPC/Compression.h>

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace Calverin {
namespace RPC {

std::string Compress(const std::string& data) {
  if (data.empty()) return std::string();
  std::string out(data.size() * 2, '\0');
  for (;;) {
    uLongf produced = out.size();
    const int rc = compress2(reinterpret_cast<Bytef*>(&out[0]), &produced,
                             reinterpret_cast<const Bytef*>(data.data()), data.size(), Z_DEFAULT_COMPRESSION);
    if (rc == Z_OK) {
      out.resize(produced);
      return out;
    }
    if (rc == Z_BUF_ERROR) {
      out.resize(out.size() * 2);
      continue;
    }
    if (rc == Z_STREAM_ERROR) throw std::runtime_error("Compression failed due to invalid level parameter.");
    if (rc == Z_MEM_ERROR) throw std::runtime_error("Memory error occurred during compression.");
    throw std::runtime_error("Unknown error occurred during compression. Error code: " + std::to_string(rc));
  }
}

std::string Uncompress(const char* begin, const char* end, std::size_t bound) {
  const std::size_t size = static_cast<std::size_t>(end - begin);
  if (size == 0) return std::string();
  std::string out(std::min(size * 2, bound), '\0');
  for (;;) {
    uLongf produced = out.size();
    const int rc = uncompress(reinterpret_cast<Bytef*>(&out[0]), &produced,
                              reinterpret_cast<const Bytef*>(begin), size);
    if (rc == Z_OK) {
      out.resize(produced);
      return out;
    }
    if (rc == Z_BUF_ERROR && out.size() < bound) {
      out.resize(std::min(out.size() * 2, bound));
      continue;
    }
    // A body that needs more than the bound is refused like corrupt data.
    if (rc == Z_DATA_ERROR || rc == Z_BUF_ERROR)
      throw std::runtime_error("Data error occurred during decompression.");
    if (rc == Z_MEM_ERROR) throw std::runtime_error("Memory error occurred during decompression.");
    throw std::runtime_error("Unknown error occurred during decompression. Error code: " + std::to_string(rc));
  }
}

std::string Uncompress(const std::string& data, std::size_t bound) {
  return Uncompress(data.data(), data.data() + data.size(), bound);
}

}  // namespace RPC
}  // namespace Calverin
