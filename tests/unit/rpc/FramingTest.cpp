/*
 * Checks RPC message framing and the compression under it. A Message builds a 12-byte header
 * holding version, flags, options, message id and total length, and compresses its body only when
 * that pays. decode_header and decode_body check and unpack what was received. Compress and
 * Uncompress are compared with zlib itself, and the Inflater is checked for stepwise output that
 * stays within both its per-step limit and its overall bound.
 */
#include <Calverin/RPC/Compression.h>
#include <Calverin/RPC/Inflater.h>
#include <Calverin/RPC/MessageProtocol/Message.h>

#include "LogCapture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <stdexcept>

using namespace Calverin;
using namespace Calverin::RPC;
using MessageProtocol::Message;

namespace {

std::string Random(std::size_t n) {
  // A fixed seed makes the data the same on every run. Random bytes do not shrink under
  // compression, and the cases below rely on that.
  std::mt19937 rng(3);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Puts raw bytes into a Message as if received, so decode_header and decode_body can be run on
// them.
Message Received(const std::string& header12) {
  Message m;
  m.data() = header12;
  return m;
}

// Version goes in byte 0 and flags in byte 1, options big-endian in bytes 2–3, and the total
// length big-endian in bytes 8–11. The message id bytes 4–7 stay zero.
std::string Header(int version, int flags, int options, std::uint32_t total) {
  std::string h(12, '\0');
  h[0] = static_cast<char>(version);
  h[1] = static_cast<char>(flags);
  h[2] = static_cast<char>(options >> 8);
  h[3] = static_cast<char>(options);
  for (int i = 0; i < 4; ++i) h[8 + i] = static_cast<char>(total >> (24 - 8 * i));
  return h;
}

}  // namespace

TEST(Framing, CompressedOnlyAboveTheThresholdAndWhenShorter) {
  struct Case {
    std::string body;
    bool compressed;
  };
  // 9999 repeated bytes stay plain while 10000 are compressed, which puts the threshold at 10000.
  // Random data would not be shorter compressed, so it stays plain with flags 0.
  const Case cases[] = {
      {std::string(9999, 'a'), false},
      {std::string(10000, 'a'), true},
      {Random(10000), false},
      {std::string(), false},
  };
  for (const auto& c : cases) {
    Message m(c.body);
    const auto h = m.getHeader();
    EXPECT_EQ(h.version, 1);
    EXPECT_EQ(h.options, 0);
    EXPECT_EQ(h.flags, c.compressed ? 1 : 0);
    // The header's total length matches the framed length, header included.
    EXPECT_EQ(h.getTotalLength(), m.length());
    EXPECT_EQ(c.compressed ? Uncompress(m.getBody()) : m.getBody(), c.body);
    if (c.compressed) {
      EXPECT_LT(m.length(), 12 + c.body.size());
    }
  }
}

TEST(Framing, MessageIdsCountUpAndCanBeReplaced) {
  Message a(""), b("");
  // Each new Message takes the next id.
  EXPECT_EQ(b.getHeader().getMessageId(), a.getHeader().getMessageId() + 1);
  b.setMessageId(0xA1B2C3D4);
  EXPECT_EQ(b.getHeader().getMessageId(), 0xA1B2C3D4u);
  EXPECT_EQ(static_cast<unsigned char>(b.data()[4]), 0xA1);  // big-endian
}

TEST(Framing, BodyTooLongToFrame) {
  try {
    Message m(Random(Message::MaxBodyLength + 1));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Message is too long: " + std::to_string(Message::MaxBodyLength + 1));
  }
}

TEST(Framing, HeaderChecks) {
  Testing::LogCapture log(Logging::TRACE);
  struct Case {
    std::string header;
    bool accepted;
    std::string line;
  };
  // A total of 104857600 is the largest accepted, and the logged limit of 104857588 is 12 less,
  // for the header. Flags 0xFE are accepted, but nonzero options are refused. Totals below the
  // 12-byte header are refused without an error line.
  const Case cases[] = {
      {Header(1, 0, 0, 12), true, ""},
      {Header(1, 0xFE, 0, 104857600), true, ""},
      {Header(2, 0, 0, 12), false, "RPC Error: unsupported version: 2"},
      {Header(1, 0, 1, 12), false, "RPC Error: Unsupported Message options detected."},
      {Header(1, 0, 0, 104857601), false, "RPC Error: Message exceeds maximum allowed length 104857601/104857588"},
      {Header(1, 0, 0, 11), false, ""},
      {Header(1, 0, 0, 0), false, ""},
  };
  for (const auto& c : cases) {
    log.clear();
    EXPECT_EQ(Received(c.header).decode_header(), c.accepted);
    if (!c.line.empty()) {
      EXPECT_EQ(log.lines().at(0), Logging::LogLine(Logging::ERROR, c.line));
    }
  }
}

TEST(Framing, DecompressesBodiesAndRefusesBadOnes) {
  Testing::LogCapture log(Logging::TRACE);
  const std::string plain(50000, 'q');
  // Flag 1 marks the body compressed. After decoding, the body is plain and that flag bit is
  // cleared.
  Message in = Received(Header(1, 1, 0, 0));
  in.data() += Compress(plain);
  ASSERT_TRUE(in.decode_body());
  EXPECT_EQ(in.getBody(), plain);
  EXPECT_EQ(in.getHeader().flags & 1, 0);

  Message bad = Received(Header(1, 1, 0, 0));
  bad.data() += "not zlib";
  EXPECT_FALSE(bad.decode_body());
  EXPECT_TRUE(log.contains("RPC Error: Message decompression failed. Reason: Data error occurred during decompression."));
}

// The frames' bytes are those of zlib's compress2 at the default level, however long the output
// runs and wherever it would stop being shorter than its input.
TEST(Compression, BytesOfCompress2AtTheDefaultLevel) {
  std::string text;
  // About 3 MiB of varied text, together with inputs from one byte to 24 MiB, yields compressed
  // output of many lengths to compare.
  for (int i = 0; text.size() < (3 << 20); ++i) text += "segment " + std::to_string(i * 7919 % 100003) + ", ";
  const std::string inputs[] = {std::string(1, 'a'), "abc", std::string(16384, '\0'), std::string(24 << 20, '\0'),
                                text, Random(10000), Random(1 << 20), Random(40000) + std::string(40000, 'z')};
  for (const std::string& data : inputs) {
    std::string expected(compressBound(data.size()), '\0');
    uLongf length = expected.size();
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(&expected[0]), &length,
                        reinterpret_cast<const Bytef*>(data.data()), data.size(), Z_DEFAULT_COMPRESSION),
              Z_OK);
    expected.resize(length);
    EXPECT_EQ(Compress(data), expected) << data.size() << " bytes";
    std::string shorter;
    // CompressShorter reports true only when the compressed form is shorter than its input, and
    // its output is checked only then.
    EXPECT_EQ(CompressShorter(data, shorter), expected.size() < data.size()) << data.size() << " bytes";
    if (expected.size() < data.size()) {
      EXPECT_EQ(shorter, expected) << data.size() << " bytes";
    }
  }
  std::string none;
  EXPECT_FALSE(CompressShorter(std::string(), none));
}

TEST(Compression, BoundAndErrors) {
  EXPECT_EQ(Compress(""), "");
  EXPECT_EQ(Uncompress(std::string()), "");
  const std::string big(1 << 20, 'x');
  EXPECT_EQ(Uncompress(Compress(big)), big);
  // Larger than the bound: refused like corrupt data.
  try {
    // A bound one byte below the plain size fails with the same message as corrupt data, while the
    // exact size passes.
    Uncompress(Compress(big), big.size() - 1);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Data error occurred during decompression.");
  }
  EXPECT_EQ(Uncompress(Compress(big), big.size()), big);
  const std::string truncated = Compress(Random(5000)).substr(0, 100);
  EXPECT_THROW(Uncompress(truncated), std::runtime_error);
}

TEST(Inflater, StepsNeverPassTheirLimitNorABombTheBound) {
  // 3000 random bytes then 300000 'a' make 303000 bytes. Six steps of 50000 therefore end
  // unfinished, and the seventh finishes with the last 3000.
  const std::string plain = Random(3000) + std::string(300000, 'a');
  // The second argument skips the 4 bytes of "head" in front of the stream, and the third bounds
  // the total output.
  Inflater inflater(std::string("head") + Compress(plain), 4, plain.size());
  std::size_t steps = 0;
  while (!inflater.step(50000)) {
    EXPECT_EQ(inflater.produced(), 50000 * ++steps);
  }
  EXPECT_TRUE(inflater.done());
  EXPECT_EQ(inflater.takeOutput(), plain);

  // 64 MiB of zeros against a bound of 1 MiB: refused as soon as the bound is passed.
  Inflater bomb(Compress(std::string(64 << 20, '\0')), 0, 1 << 20);
  // The first step stops at its limit, exactly at the bound, and does not fail yet.
  EXPECT_FALSE(bomb.step(1 << 20));
  EXPECT_EQ(bomb.produced(), 1u << 20);
  try {
    bomb.step(std::size_t(-1));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Data error occurred during decompression.");
  }
  // The refusal comes with at most one byte produced past the bound.
  EXPECT_LE(bomb.produced(), (1u << 20) + 1);
}

TEST(Inflater, EmptyTruncatedAndTrailingInput) {
  // Skipping all 5 bytes leaves no input, so a step of zero reports done with empty output.
  Inflater empty(std::string("12345"), 5, 10);
  EXPECT_TRUE(empty.step(0));
  EXPECT_EQ(empty.takeOutput(), "");
  // The input ends before the stream, after a step that used it all.
  Inflater truncated(Compress(Random(5000)).substr(0, 200), 0, 1 << 20);
  EXPECT_THROW(while (!truncated.step(100)) {}, std::runtime_error);
  // What follows the end of the stream is ignored, as zlib's uncompress does.
  EXPECT_EQ(Uncompress(Compress("abc") + "junk"), "abc");
}
