#include <Calverin/RPC/Compression.h>

#include <Calverin/RPC/Inflater.h>

#include <zlib.h>

#include <limits>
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
  Inflater inflater(std::string(begin, end), 0, bound);
  // Without a limit per step it ends the stream or throws.
  inflater.step(std::numeric_limits<std::size_t>::max());
  return inflater.takeOutput();
}

std::string Uncompress(const std::string& data, std::size_t bound) {
  return Uncompress(data.data(), data.data() + data.size(), bound);
}

}  // namespace RPC
}  // namespace Calverin
