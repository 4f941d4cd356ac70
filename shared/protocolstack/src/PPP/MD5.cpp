/*
 * Computes MD5 digests incrementally. update feeds bytes through a 64-byte buffer, and transform
 * folds each full block into the four-word state. finalize appends the padding and the bit count,
 * then encodes the state as the 16-byte digest. After that, further finalize calls return at once
 * and hexdigest yields lowercase hex; before it, hexdigest returns an empty string.
 */
#include <Calverin/Stack/PPP/MD5.h>

#include <cstring>

namespace {

// Per-step additive constants, indexed by the step number 0 to 63 in transform.
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// Per-step left-rotation amounts; each group of 16 steps cycles through four values.
constexpr unsigned kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

std::uint32_t RotateLeft(std::uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

MD5::MD5() { init(); }

MD5::MD5(const std::string& text) {
  init();
  update(text.data(), static_cast<unsigned int>(text.size()));
  finalize();
}

void MD5::init() {
  mFinalized = false;
  std::memset(mBuffer, 0, sizeof mBuffer);
  std::memset(mDigest, 0, sizeof mDigest);
  mCount[0] = mCount[1] = 0;
  mState[0] = 0x67452301;
  mState[1] = 0xefcdab89;
  mState[2] = 0x98badcfe;
  mState[3] = 0x10325476;
}

// Assembles each 32-bit word from four bytes, least significant first; length is in bytes and
// should be a multiple of 4.
void MD5::decode(std::uint32_t* output, const std::uint8_t* input, unsigned int length) {
  for (unsigned int i = 0, j = 0; j < length; ++i, j += 4)
    output[i] = std::uint32_t(input[j]) | std::uint32_t(input[j + 1]) << 8 | std::uint32_t(input[j + 2]) << 16 |
                std::uint32_t(input[j + 3]) << 24;
}

void MD5::encode(std::uint8_t* output, const std::uint32_t* input, unsigned int length) {
  for (unsigned int i = 0, j = 0; j < length; ++i, j += 4) {
    output[j] = static_cast<std::uint8_t>(input[i]);
    output[j + 1] = static_cast<std::uint8_t>(input[i] >> 8);
    output[j + 2] = static_cast<std::uint8_t>(input[i] >> 16);
    output[j + 3] = static_cast<std::uint8_t>(input[i] >> 24);
  }
}

// Runs 64 steps over one block. The step number picks the mixing function and which of the 16
// words is used; for example, step 17 uses word (5*17+1)%16 = 6. The four working variables rotate
// each step and are added into the state at the end.
void MD5::transform(const std::uint8_t block[64]) {
  std::uint32_t x[16];
  decode(x, block, 64);
  std::uint32_t a = mState[0], b = mState[1], c = mState[2], d = mState[3];
  for (unsigned i = 0; i < 64; ++i) {
    std::uint32_t f;
    unsigned g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const std::uint32_t next = d;
    d = c;
    c = b;
    b = b + RotateLeft(a + f + kSine[i] + x[g], kShift[i]);
    a = next;
  }
  mState[0] += a;
  mState[1] += b;
  mState[2] += c;
  mState[3] += d;
}

void MD5::update(const unsigned char* input, unsigned int length) {
  // mCount holds the total bit count as a 64-bit value split into low and high words, and index is
  // the number of bytes already buffered. A carry out of the low word bumps the high word, and
  // length>>29 adds the bits of length*8 that overflow 32.
  unsigned int index = mCount[0] / 8 % 64;
  if ((mCount[0] += length << 3) < (length << 3)) ++mCount[1];
  mCount[1] += length >> 29;
  const unsigned int firstPart = 64 - index;
  unsigned int i = 0;
  // Example: with 10 bytes buffered and 60 arriving, 54 fill the buffer and trigger a transform,
  // and the remaining 6 stay buffered.
  if (length >= firstPart) {
    std::memcpy(&mBuffer[index], input, firstPart);
    transform(mBuffer);
    for (i = firstPart; i + 63 < length; i += 64) transform(&input[i]);
    index = 0;
  }
  std::memcpy(&mBuffer[index], &input[i], length - i);
}

void MD5::update(const char* input, unsigned int length) {
  update(reinterpret_cast<const unsigned char*>(input), length);
}

MD5& MD5::finalize() {
  static const std::uint8_t kPadding[64] = {0x80};
  if (mFinalized) return *this;
  std::uint8_t bits[8];
  // The count is captured before padding, because the padding updates below advance mCount.
  encode(bits, mCount, 8);
  const unsigned int index = mCount[0] / 8 % 64;
  // Pads so the data ends 8 bytes short of a block boundary, leaving room for the count. With 56
  // bytes buffered the pad is 64 bytes; with 10 it is 46.
  const unsigned int padLength = index < 56 ? 56 - index : 120 - index;
  update(kPadding, padLength);
  update(bits, 8);
  encode(mDigest, mState, 16);
  // Buffered input and the count are wiped; the digest stays.
  std::memset(mBuffer, 0, sizeof mBuffer);
  mCount[0] = mCount[1] = 0;
  mFinalized = true;
  return *this;
}

std::string MD5::hexdigest() const {
  if (!mFinalized) return "";
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  // Each digest byte becomes two hex digits, high nibble first, giving 32 characters.
  for (std::uint8_t octet : mDigest) {
    text.push_back(kDigits[octet >> 4]);
    text.push_back(kDigits[octet & 0x0F]);
  }
  return text;
}

std::ostream& operator<<(std::ostream& os, MD5 md5) { return os << md5.hexdigest(); }

std::string md5(const std::string& text) { return MD5(text).hexdigest(); }
