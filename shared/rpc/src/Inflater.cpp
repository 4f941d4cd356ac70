#include <Calverin/RPC/Inflater.h>

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace Calverin {
namespace RPC {

namespace {

// The output grows by at least this much, so that small steps do not reallocate often.
constexpr std::size_t MinOutputGrowth = 65536;

[[noreturn]] void ThrowDataError() { throw std::runtime_error("Data error occurred during decompression."); }

[[noreturn]] void ThrowInflateError(int rc) {
  if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_BUF_ERROR) ThrowDataError();
  if (rc == Z_MEM_ERROR) throw std::runtime_error("Memory error occurred during decompression.");
  throw std::runtime_error("Unknown error occurred during decompression. Error code: " + std::to_string(rc));
}

}  // namespace

struct Inflater::Stream {
  z_stream z{};
  bool open = false;
  ~Stream() {
    if (open) inflateEnd(&z);
  }
};

Inflater::Inflater(std::string input, std::size_t offset, std::size_t bound)
    : mInput(std::move(input)), mBound(bound), mStream(new Stream) {
  if (offset >= mInput.size()) {
    mDone = true;
    return;
  }
  const int rc = inflateInit(&mStream->z);
  if (rc != Z_OK) ThrowInflateError(rc);
  mStream->open = true;
  // Frames are far below 4 GiB, zlib's limit for one input.
  mStream->z.next_in = reinterpret_cast<Bytef*>(&mInput[offset]);
  mStream->z.avail_in = static_cast<uInt>(mInput.size() - offset);
}

Inflater::~Inflater() = default;

bool Inflater::step(std::size_t most) {
  if (mDone) return true;
  z_stream& z = mStream->z;
  // One byte beyond the bound shows that the stream would pass it.
  const std::size_t ceiling = mBound == std::numeric_limits<std::size_t>::max() ? mBound : mBound + 1;
  const std::size_t limit = most >= ceiling - mOutput.size() ? ceiling : mOutput.size() + most;
  // Room for all of it at once when the step has no limit: the output is never copied
  // while it grows, and pages that it does not reach are never touched.
  if (limit == ceiling && ceiling != std::numeric_limits<std::size_t>::max()) mOutput.reserve(ceiling);
  while (mOutput.size() < limit) {
    const std::size_t have = mOutput.size();
    const std::size_t room = std::min(limit - have, std::max({have, MinOutputGrowth, std::size_t{1}}));
    const std::size_t offered = std::min<std::size_t>(room, std::numeric_limits<uInt>::max());
    mOutput.resize(have + offered);
    z.next_out = reinterpret_cast<Bytef*>(&mOutput[have]);
    z.avail_out = static_cast<uInt>(offered);
    const int rc = inflate(&z, Z_NO_FLUSH);
    mOutput.resize(have + offered - z.avail_out);
    if (mOutput.size() > mBound) ThrowDataError();
    if (rc == Z_STREAM_END) {
      mDone = true;
      mInput = std::string();
      return true;
    }
    // Z_BUF_ERROR with room left: the input ended before the stream did.
    if (rc != Z_OK) ThrowInflateError(rc);
  }
  return false;
}

}  // namespace RPC
}  // namespace Calverin
