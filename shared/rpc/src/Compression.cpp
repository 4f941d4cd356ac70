#include <Calverin/RPC/Compression.h>

#include <Calverin/RPC/Inflater.h>

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>

namespace Calverin {
namespace RPC {

namespace {

// The output starts this small and doubles as it fills: a body of zeros shrinks to a thousandth,
// and a buffer sized for the worst case would cost its whole length in fresh pages every time.
constexpr std::size_t FirstOutputLength = 16384;

[[noreturn]] void Fail(int rc) {
  if (rc == Z_STREAM_ERROR) throw std::runtime_error("Compression failed due to invalid level parameter.");
  if (rc == Z_MEM_ERROR) throw std::runtime_error("Memory error occurred during compression.");
  throw std::runtime_error("Unknown error occurred during compression. Error code: " + std::to_string(rc));
}

// What compress2 at the default level makes of the data (deflate's output does not depend on how
// the output buffer is handed over), into `out`; false, with `out` unspecified, once the output
// would reach `limit` bytes.
bool Deflate(const std::string& data, std::size_t limit, std::string& out) {
  z_stream stream{};
  int rc = deflateInit(&stream, Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) Fail(rc);
  // zlib's state goes on every way out, a failed allocation of the output among them.
  const std::unique_ptr<z_stream, int (*)(z_streamp)> end(&stream, deflateEnd);
  out.assign(std::min(FirstOutputLength, limit), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  std::size_t inputLeft = data.size();
  constexpr std::size_t MaxStep = std::numeric_limits<uInt>::max();
  for (;;) {
    if (stream.avail_in == 0) {
      stream.avail_in = static_cast<uInt>(std::min(inputLeft, MaxStep));
      inputLeft -= stream.avail_in;
    }
    if (stream.total_out == out.size()) {
      if (out.size() >= limit) break;
      out.resize(std::min(limit, 2 * out.size()));
    }
    stream.next_out = reinterpret_cast<Bytef*>(&out[stream.total_out]);
    stream.avail_out = static_cast<uInt>(std::min(out.size() - stream.total_out, MaxStep));
    rc = deflate(&stream, inputLeft == 0 ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) Fail(rc);
  }
  const bool done = rc == Z_STREAM_END;
  out.resize(stream.total_out);
  return done;
}

}  // namespace

std::string Compress(const std::string& data) {
  std::string out;
  if (data.empty()) return out;
  Deflate(data, std::numeric_limits<std::size_t>::max(), out);
  return out;
}

bool CompressShorter(const std::string& data, std::string& out) {
  if (data.size() < 2) return false;
  return Deflate(data, data.size() - 1, out);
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
