/*
 * Computes a keyed 64-bit hash of a byte string. The 16-byte key seeds four state words. Each full
 * 8-byte input word is mixed in with two rounds, and a final word carries the tail bytes and the
 * length. After the 0xFF flip, four more rounds fold the state into the result.
 */
#include <Calverin/Stack/SipHash.h>

namespace Calverin {
namespace Stack {

namespace {

std::uint64_t SipRotate(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

// Reads eight bytes little-endian on any host: p[7] is shifted in first and ends in the top byte.
std::uint64_t SipLoad64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void rounds(int count) {
    for (int i = 0; i < count; ++i) {
      v0 += v1;
      v1 = SipRotate(v1, 13);
      v1 ^= v0;
      v0 = SipRotate(v0, 32);
      v2 += v3;
      v3 = SipRotate(v3, 16);
      v3 ^= v2;
      v0 += v3;
      v3 = SipRotate(v3, 21);
      v3 ^= v0;
      v2 += v1;
      v1 = SipRotate(v1, 17);
      v1 ^= v2;
      v2 = SipRotate(v2, 32);
    }
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    rounds(2);
    v0 ^= m;
  }
};

}  // namespace

std::uint64_t SipHash24(const SipHashKey& key, const std::uint8_t* data, std::size_t length) {
  const std::uint64_t k0 = SipLoad64(key.data());
  const std::uint64_t k1 = SipLoad64(key.data() + 8);
  SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
          k1 ^ 0x7465646279746573ull};
  // The length rounded down to whole words: 13 bytes give 8, leaving bytes 8 to 12 for the last
  // word, with 13 in its top byte.
  const std::size_t whole = length - length % 8;
  for (std::size_t i = 0; i < whole; i += 8) s.compress(SipLoad64(data + i));
  // The last word: the remaining bytes, little-endian, and the length's low byte on top.
  std::uint64_t last = std::uint64_t(length & 0xFF) << 56;
  for (std::size_t i = whole; i < length; ++i) last |= std::uint64_t(data[i]) << (8 * (i - whole));
  s.compress(last);
  s.v2 ^= 0xFF;
  s.rounds(4);
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace Stack
}  // namespace Calverin
