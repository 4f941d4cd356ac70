#pragma once

#include <cstdint>
#include <ostream>
#include <string>

// The MD5 message digest (RFC 1321), for CHAP's responses.
class MD5 {
 public:
  MD5();
  // The digest of the text, finalized.
  explicit MD5(const std::string& text);

  // Every complete 64-octet block is transformed at once, straight from the input.
  void update(const unsigned char* input, unsigned int length);
  void update(const char* input, unsigned int length);
  // Pads, stores the digest and forgets the input; nothing on a finalized object.
  MD5& finalize();
  // 32 lower-case hex digits, or "" before finalize().
  std::string hexdigest() const;
  const std::uint8_t* digest() const { return mDigest; }

 private:
  void init();
  void transform(const std::uint8_t block[64]);
  static void encode(std::uint8_t* output, const std::uint32_t* input, unsigned int length);
  static void decode(std::uint32_t* output, const std::uint8_t* input, unsigned int length);

  bool mFinalized;
  std::uint8_t mBuffer[64];
  std::uint32_t mCount[2];
  std::uint32_t mState[4];
  std::uint8_t mDigest[16];
};

std::ostream& operator<<(std::ostream& os, MD5 md5);
// The hex digest of the text.
std::string md5(const std::string& text);
