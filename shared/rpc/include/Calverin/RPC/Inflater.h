#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace Calverin {
namespace RPC {

// zlib decompression of one buffer in steps. Each step produces at most the bytes it is
// allowed, so a caller bounds the work of one step, and the bound given at construction
// bounds the whole output: a stream that would inflate beyond it is refused once the bound
// is passed, however much more it would have produced.
class Inflater {
 public:
  // Inflates input[offset, end); no bytes there make an empty output.
  Inflater(std::string input, std::size_t offset, std::size_t bound);
  ~Inflater();

  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Produces up to `most` further bytes; true once the stream has ended and the output is
  // whole. std::runtime_error "Data error occurred during decompression." for corrupt or
  // truncated input and for an output above the bound, "Memory error occurred during
  // decompression." when zlib runs out of memory.
  bool step(std::size_t most);
  bool done() const { return mDone; }
  std::size_t produced() const { return mOutput.size(); }
  // The output so far (whole once done), moved out.
  std::string takeOutput() { return std::move(mOutput); }

 private:
  struct Stream;

  std::string mInput;
  std::size_t mBound;
  std::unique_ptr<Stream> mStream;
  std::string mOutput;
  bool mDone = false;
};

}  // namespace RPC
}  // namespace Calverin
