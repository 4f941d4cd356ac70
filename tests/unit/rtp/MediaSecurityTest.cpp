// Known answers of the media security: the published AES and HMAC vectors through our own
// entry points, and the key expansion, IVs, encryption and MMH tags of an independent model
// (tests/tools/rtp_security_oracle.py vectors) built on Python's hmac and cryptography.
#include "Applications/RTP/RTCPSecurity.h"
#include "Applications/RTP/RTPSecurity.h"

#include <Calverin/Communication/Exceptions.h>

#include <LogCapture.h>

#include "RTPTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace Calverin {
namespace Stack {
namespace {

using Testing::FromHex;
using Testing::MakePacket;
using Testing::ToHex;

// The 16-octet secret every key set in this file derives from; the refusal test later checks that
// no captured log line contains it.
const std::string kSecret = "0123456789abcdef";

// The IV that RTPInitializationVector must yield for kOracleHeader under DerivedKeys(). The MMH
// test reads it straight from here, so its tags do not depend on the IV derivation.
const char kOracleIV[] = "94ad63c233b6ab85f9833b7e4e3a93e3";
const char kOracleHeader[] = "80000001000000a012345678";

// Calls the setters in the order secret, authentication mode, encryption mode, which the refusal
// test shows is required. Setting the encryption mode last is what fills mIVKey: authOnly below
// sets only the authentication mode and is left without one.
RTPSecurityKeys DerivedKeys(RTPAuthenticationMode mode = RTPAuthenticationMode::MMH_4) {
  RTPSecurityKeys keys;
  keys.setSecret(reinterpret_cast<const std::uint8_t*>(kSecret.data()), unsigned(kSecret.size()));
  keys.setAuthenticationMode(mode);
  keys.setEncryptionMode(RTPEncryptionMode::AES);
  return keys;
}

// Deterministic test bytes: octet i is i*mul+add cut to 8 bits. For example, Pattern(3, 7, 0)
// gives 00 07 0e, and at i = 37 with mul 7 the product 259 wraps to 03.
std::vector<std::uint8_t> Pattern(std::size_t n, unsigned mul, unsigned add) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(i * mul + add);
  return out;
}

TEST(MediaSecurity, PublishedVectorsThroughTheCiphersAndTags) {
  // FIPS-197 C.1: CBC under a zero IV is the bare block cipher for one block.
  std::vector<std::uint8_t> block = FromHex("00112233445566778899aabbccddeeff");
  const std::vector<std::uint8_t> key = FromHex("000102030405060708090a0b0c0d0e0f");
  const std::uint8_t zero[16] = {};
  // A single 16-octet block leaves no partial tail, so only the CBC path runs.
  AESCBCWithCFBTail(key.data(), zero, block.data(), block.size(), false);
  EXPECT_EQ(ToHex(block), "69c4e0d86a7b0430d8cdb78070b4c55a");
  // SP 800-38A F.2.1, the first CBC block.
  std::vector<std::uint8_t> cbc = FromHex("6bc1bee22e409f96e93d7e117393172a");
  const std::vector<std::uint8_t> cbcKey = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  // The first key's octets 00..0f serve here as the CBC IV.
  AESCBCWithCFBTail(cbcKey.data(), key.data(), cbc.data(), cbc.size(), false);
  EXPECT_EQ(ToHex(cbc), "7649abac8119b246cee98e9b12e9197d");
  // RFC 2202 test case 1, cut to 96 bits.
  const std::string hiThere = "Hi There";
  // Each HMAC key is keyLength octets of 0x0b. AuthenticateRTCP appends a 12-octet tag after the
  // data, and false asks for the true tag; RTCPProtectionShapes shows that true bumps the last tag
  // octet.
  for (auto [mode, keyLength, tag] : {std::make_tuple(RTCPAuthenticationMode::HMAC_SHA1_96, 20, "b617318655057264e28bc0b6"),
                                      std::make_tuple(RTCPAuthenticationMode::HMAC_MD5_96, 16, "9294727a3638bb1c13f48ef8")}) {
    Packet packet = MakePacket(std::vector<std::uint8_t>(hiThere.begin(), hiThere.end()));
    AuthenticateRTCP(packet, mode, std::vector<unsigned char>(std::size_t(keyLength), 0x0b), false);
    // 8 octets of "Hi There" plus the 12-octet tag gives 20.
    ASSERT_EQ(packet.size(), hiThere.size() + 12);
    EXPECT_EQ(ToHex(packet.data() + hiThere.size(), 12), tag);
  }
}

TEST(MediaSecurity, KeyExpansionMatchesTheModel) {
  const RTPSecurityKeys keys = DerivedKeys();
  EXPECT_EQ(ToHex(keys.mEncryptionKey), "b4ecca2bdf53ab309644d994a2afd18a");
  EXPECT_EQ(ToHex(keys.mIVKey), "00b330fa9c0225b72358ab0dee87af74");
  // The MMH key starts at 314 octets. MMHTagsMatchTheModel shows it growing to at least 320 once a
  // 320-octet packet is tagged.
  EXPECT_EQ(keys.mMacKey.size(), 314u);

  RTCPSecurityKeys sha;
  sha.setSecret(reinterpret_cast<const unsigned char*>(kSecret.data()), unsigned(kSecret.size()));
  sha.setAuthenticationMode(RTCPAuthenticationMode::HMAC_SHA1_96);
  sha.setEncryptionMode(RTCPEncryptionMode::AES);
  // The SHA1_96 authentication key is 20 octets (40 hex digits), while the AES key is 16.
  EXPECT_EQ(ToHex(sha.mAuthenticationKey), "eee6828d925ffb0b6578da63e68637a849034728");
  EXPECT_EQ(ToHex(sha.mEncryptionKey), "7a4dfbdfda632484e90f58ee72673bf0");

  RTCPSecurityKeys md5;
  md5.setSecret(reinterpret_cast<const unsigned char*>(kSecret.data()), unsigned(kSecret.size()));
  // The RTCP key set accepts a pad before the authentication mode. Since the encryption mode is
  // never set, no encryption key is derived.
  md5.setPad(reinterpret_cast<const unsigned char*>("pad"), 3);
  md5.setAuthenticationMode(RTCPAuthenticationMode::HMAC_MD5_96);
  EXPECT_EQ(ToHex(md5.mAuthenticationKey), "5199ce8b21fe483654248b42f737d64b");
  EXPECT_TRUE(md5.mEncryptionKey.empty());

  // A longer expansion begins with a shorter one; an empty pad is no pad.
  const auto* s = reinterpret_cast<const std::uint8_t*>(kSecret.data());
  const auto* label = reinterpret_cast<const std::uint8_t*>("label");
  // The expansion returns whole 20-octet blocks. A request for 20 octets yields 20, and a request
  // for 41 yields 60, which is three blocks.
  const std::vector<std::uint8_t> shortOne = Function_F(s, 16, nullptr, 0, label, 5, 20);
  // A non-null pad pointer with length 0 must give the same output as a null pad. The 60-octet
  // result must also begin with the 20-octet one.
  const std::vector<std::uint8_t> longOne = Function_F(s, 16, s, 0, label, 5, 41);
  ASSERT_EQ(shortOne.size(), 20u);
  ASSERT_EQ(longOne.size(), 60u);
  EXPECT_TRUE(std::equal(shortOne.begin(), shortOne.end(), longOne.begin()));
}

TEST(MediaSecurity, InitializationVectorAndEncryptionMatchTheModel) {
  RTPSecurityKeys keys = DerivedKeys();
  const std::vector<std::uint8_t> header = FromHex(kOracleHeader);
  std::vector<std::uint8_t> iv = RTPInitializationVector(header.data(), 12, keys.mIVKey.data(), 16,
                                                         keys.mEncryptionKey.data(), 16, 0);
  // The IV must match the model before the cipher cases below can mean anything.
  ASSERT_EQ(ToHex(iv), kOracleIV);
  // The sizes straddle block edges. The output is always as long as the input, so nothing is
  // padded. The first block is the same from 16 octets upward. A partial tail (17 and 31 octets)
  // shares its leading octets, but a full second block (32) differs from them, so tails are
  // enciphered differently from whole blocks. A lone partial block (15) also differs from the
  // first 15 octets of the 16 case.
  const struct {
    std::size_t size;
    const char* cipher;
  } cases[] = {
      {0, ""},
      {15, "ea3e74636a7d86921f5de976934b7b"},
      {16, "e9815eb6fa6bc68e36345cfb65a43919"},
      {17, "e9815eb6fa6bc68e36345cfb65a439190f"},
      {31, "e9815eb6fa6bc68e36345cfb65a439190fdeb36da46b9191d70a77355c6c34"},
      {32, "e9815eb6fa6bc68e36345cfb65a4391953cb9f36d92dbc45e3292c08d943dc75"},
      {33, "e9815eb6fa6bc68e36345cfb65a4391953cb9f36d92dbc45e3292c08d943dc75ca"},
      {172,
       "e9815eb6fa6bc68e36345cfb65a4391953cb9f36d92dbc45e3292c08d943dc750928614493f31a8a6c8a70d722ef73ba69577682702ef"
       "0dbd42d82543bcaa9f09c5f78a7b75909d1b0303bd42ac80355a7be0efd646cfb4a232b2c05ecd3b4716519a8b7bb289ad9fd30421cbb"
       "98806b78cfdf08c7933eaa813fcde6898b70a6c8d47db050c020f83e994b1f2abede7c4c7c43cac5773d038e291bc805229f28ae932f"
       "2c1c7a38ba18acc253"},
  };
  // Each case encrypts in place under a uint16 length, then decrypts with the same IV and key. The
  // second check proves the round trip for empty, partial and multi-block data.
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> plain = Pattern(c.size, 7, 0);
    std::vector<std::uint8_t> data = plain;
    RTPEncryptOutboundMessage(iv.data(), data.data(), std::uint16_t(data.size()), keys.mEncryptionKey);
    EXPECT_EQ(ToHex(data), c.cipher) << c.size;
    RTPDecryptInboundMessage(iv.data(), data.data(), std::uint16_t(data.size()), keys.mEncryptionKey);
    EXPECT_EQ(data, plain) << c.size;
  }
}

TEST(MediaSecurity, MMHTagsMatchTheModel) {
  const std::vector<std::uint8_t> iv = FromHex(kOracleIV);
  const struct {
    std::size_t size;
    const char* mmh2;
    const char* mmh4;
  } cases[] = {{12, "5d49", "5d49211b"}, {13, "6ebb", "6ebb7d64"}, {172, "a871", "a8710307"}, {320, "c551", "c551a9f5"}};
  for (auto mode : {RTPAuthenticationMode::MMH_2, RTPAuthenticationMode::MMH_4}) {
    // One key set throughout: the 320-octet packet extends its MAC key, and the shorter
    // packets tagged again afterwards keep their tags.
    RTPSecurityKeys keys = DerivedKeys(mode);
    // The second round reuses the key set after the 320-octet packet has lengthened mMacKey,
    // proving the extension keeps the earlier key octets.
    for (int round = 0; round < 2; ++round) {
      for (const auto& c : cases) {
        const char* expected = mode == RTPAuthenticationMode::MMH_2 ? c.mmh2 : c.mmh4;
        Packet packet = MakePacket(Pattern(c.size, 13, 5));
        // The tag is appended after the data, and the return value is the new length.
        const std::uint16_t length = RTPAuthenticateOutboundMessage(packet, mode, iv.data(), 16, keys, false);
        // Two hex digits per octet: "5d49" is a 2-octet tag.
        const std::size_t tag = std::strlen(expected) / 2;
        ASSERT_EQ(length, c.size + tag);
        EXPECT_EQ(ToHex(packet.data() + c.size, tag), expected) << c.size << " round " << round;
        // The wrong-tag switch moves the last word by one and leaves the first of MMH_4 alone.
        Packet wrong = MakePacket(Pattern(c.size, 13, 5));
        RTPAuthenticateOutboundMessage(wrong, mode, iv.data(), 16, keys, true);
        // The last two octets are read as a big-endian word.
        const std::uint16_t good = std::uint16_t(packet.data()[length - 2] << 8 | packet.data()[length - 1]);
        const std::uint16_t bad = std::uint16_t(wrong.data()[length - 2] << 8 | wrong.data()[length - 1]);
        // The uint16_t cast lets a good word of 0xffff match a bad word of 0.
        EXPECT_EQ(std::uint16_t(good + 1), bad);
        // Everything before the last word must agree, including the first word of an MMH_4 tag.
        EXPECT_EQ(0, std::memcmp(packet.data(), wrong.data(), length - 2));
      }
    }
    // The 314-octet key from DerivedKeys has grown to cover the 320-octet packet.
    EXPECT_GE(keys.mMacKey.size(), 320u);
  }
  // A sum of -1 reduces to 65536, which a tag word holds as 0.
  const std::uint8_t one[] = {0x00, 0x01};
  const std::uint8_t minusOne[] = {0xff, 0xff};
  // Words are read as signed 16-bit values: 0x0001 is 1 and 0xffff is -1. Their product -1 taken
  // modulo 65537 gives 65536.
  EXPECT_EQ(Function_H(one, 2, minusOne, 2), 65536);
  // An odd length reads the key word at the last position whole; the sum wraps in 32 bits.
  const std::uint8_t odd[] = {0x7f, 0xff, 0x80};
  const std::uint8_t key[] = {0x7f, 0xff, 0x7f, 0xff};
  // Worked: the odd final octet 0x80 reads as the word 0x8000, which is -32768. The sum is
  // 32767*32767 + (-32768)*32767 = -32767, and adding 65537 gives 32770.
  EXPECT_EQ(Function_H(odd, 3, key, 4), 32770);
  const std::uint8_t big[] = {0x7f, 0xff, 0x7f, 0xff, 0x7f, 0xff, 0x7f, 0xff};
  // Worked: four squares of 32767 total 4294705156. In a signed 32-bit sum this wraps to -262140,
  // and adding 4*65537 = 262148 gives 8. Without the wrap the answer would be 9.
  EXPECT_EQ(Function_H(big, 8, big, 8), 8);
}

TEST(MediaSecurity, KeySetRefusalsKeepTheOrderSecretAuthenticationEncryption) {
  Testing::LogCapture log;
  RTPSecurityKeys rtp;
  EXPECT_THROW(
      {
        try {
          rtp.setAuthenticationMode(RTPAuthenticationMode::MMH_4);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(),
                       "Secret must be set before setting the authentication mode. (Values must be set in the following "
                       "order: secret, authentication mode, encryption mode.)");
          throw;
        }
      },
      std::runtime_error);
  // The refused call still leaves the mode recorded in the key set.
  EXPECT_EQ(rtp.mAuthenticationMode, RTPAuthenticationMode::MMH_4);
  RTPSecurityKeys noSecret;
  // With no secret, setEncryptionMode throws an exception derived from std::logic_error.
  EXPECT_THROW(noSecret.setEncryptionMode(RTPEncryptionMode::AES), std::logic_error);
  // Authentication without encryption derives nothing: no IV key, so no packet can be tagged.
  RTPSecurityKeys authOnly;
  authOnly.setSecret(reinterpret_cast<const std::uint8_t*>("s"), 1);
  authOnly.setAuthenticationMode(RTPAuthenticationMode::MMH_2);
  EXPECT_TRUE(authOnly.mIVKey.empty());

  RTCPSecurityKeys rtcp;
  try {
    rtcp.setEncryptionMode(RTCPEncryptionMode::AES);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Authentication mode must be set before setting the encryption mode. (Values must be set in the "
                 "following order: secret, authentication mode, encryption mode.)");
  }
  rtcp.setSecret(reinterpret_cast<const unsigned char*>("s"), 1);
  // An RTCP encryption mode of None is accepted after the secret, even before any authentication
  // mode.
  rtcp.setEncryptionMode(RTCPEncryptionMode::None);
  try {
    // Mode value 3 is outside both HMAC modes, so it is refused and no authentication key is
    // derived.
    rtcp.setAuthenticationMode(static_cast<RTCPAuthenticationMode>(3));
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid authentication mode. Currently only MD5_96 and SHA1_96 are supported.");
  }
  EXPECT_TRUE(rtcp.mAuthenticationKey.empty());

  // Secret and pad beyond the derivation's 16-bit lengths are refused before they are stored.
  const std::vector<std::uint8_t> huge(40000, 1);
  RTPSecurityKeys joined;
  // A 40000-octet secret is accepted on its own. The same length offered as a pad is refused with
  // InvalidConfig, and mPad stays empty.
  joined.setSecret(huge.data(), unsigned(huge.size()));
  EXPECT_THROW(joined.setPad(huge.data(), unsigned(huge.size())), Communication::InvalidConfig);
  EXPECT_TRUE(joined.mPad.empty());
  // Neither the secret nor anything derived from it reaches a log line.
  for (const std::string& line : log.texts()) EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
}

TEST(MediaSecurity, RTCPProtectionShapes) {
  RTCPSecurityKeys keys;
  keys.setSecret(reinterpret_cast<const unsigned char*>(kSecret.data()), unsigned(kSecret.size()));
  keys.setAuthenticationMode(RTCPAuthenticationMode::HMAC_SHA1_96);
  keys.setEncryptionMode(RTCPEncryptionMode::AES);
  for (std::size_t n : {8, 28, 32}) {
    const std::vector<std::uint8_t> plain = Pattern(n, 3, 1);
    Packet packet = MakePacket(plain);
    // AES encryption adds exactly 16 octets, with no rounding to a block size: 8 octets become 24.
    // The first 16 octets differ between two encryptions of the same plaintext, and DecryptRTCP
    // removes them again.
    EncryptRTCP(packet, RTCPEncryptionMode::AES, keys.mEncryptionKey.data());
    ASSERT_EQ(packet.size(), n + 16);
    Packet again = MakePacket(plain);
    EncryptRTCP(again, RTCPEncryptionMode::AES, keys.mEncryptionKey.data());
    EXPECT_NE(ToHex(packet.data(), 16), ToHex(again.data(), 16)) << "IVs repeat";
    DecryptRTCP(packet, RTCPEncryptionMode::AES, keys.mEncryptionKey.data());
    EXPECT_EQ(ToHex(packet), ToHex(plain));
  }
  Testing::LogCapture log;
  // Input shorter than 16 octets is left untouched and logged with its size.
  Packet shortOne = MakePacket(Pattern(15, 1, 0));
  DecryptRTCP(shortOne, RTCPEncryptionMode::AES, keys.mEncryptionKey.data());
  EXPECT_EQ(shortOne.size(), 15u);
  EXPECT_TRUE(log.contains("DecryptRTCP: packet is too small for decryption. packet.size=15"));
  // A packet of exactly 16 octets decrypts to nothing.
  Packet ivOnly = MakePacket(Pattern(16, 1, 0));
  DecryptRTCP(ivOnly, RTCPEncryptionMode::AES, keys.mEncryptionKey.data());
  EXPECT_EQ(ivOnly.size(), 0u);

  // 48 octets plus the 12-octet SHA1_96 tag gives 60.
  Packet tagged = MakePacket(Pattern(48, 1, 0));
  AuthenticateRTCP(tagged, RTCPAuthenticationMode::HMAC_SHA1_96, keys.mAuthenticationKey, false);
  Packet wrong = MakePacket(Pattern(48, 1, 0));
  AuthenticateRTCP(wrong, RTCPAuthenticationMode::HMAC_SHA1_96, keys.mAuthenticationKey, true);
  ASSERT_EQ(tagged.size(), 60u);
  EXPECT_EQ(ToHex(tagged.data() + 48, 12), "ed9c2e6dd64382bf2c3c19ca");
  // The wrong-tag switch adds one to the final tag octet only, wrapping at 8 bits, and leaves the
  // other 59 octets equal.
  EXPECT_EQ(std::uint8_t(tagged.data()[59] + 1), wrong.data()[59]);
  EXPECT_EQ(ToHex(tagged.data(), 59), ToHex(wrong.data(), 59));
}

}  // namespace
}  // namespace Stack
}  // namespace Calverin
