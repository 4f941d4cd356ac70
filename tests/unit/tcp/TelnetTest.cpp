// The Telnet decoder: text with control characters made visible, commands removed, IAC IAC
// as the byte 255, commands split across receptions, and the faults of subnegotiations.
#include "TCPTestBed.h"

#include <Calverin/Stack/Telnet.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {

// The text that the chunks decode to, one receive each.
std::string Decoded(Telnet& telnet, const std::vector<Bytes>& chunks) {
  for (const Bytes& chunk : chunks) telnet.receive(chunk.data(), chunk.size());
  return telnet.read();
}

std::string FailureOf(Telnet& telnet, const Bytes& chunk) {
  try {
    telnet.receive(chunk.data(), chunk.size());
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "<no failure>";
}

}  // namespace

TEST(TelnetTest, DecodesTextAndDropsCommandsAcrossChunks) {
  TCPTestBed bed;
  struct Case {
    std::vector<Bytes> chunks;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{{'l', 'o', 'g', 'i', 'n', ':', 255, 249, 'x'}}, "login:x"},
      {{{9, 13, 10, 195, 169, 7, 27}}, std::string("[09]\r\n\xc3\xa9[07][1b]")},
      {{{'a', 255, 255, 'b'}}, "a\xff" "b"},
      {{{'a', 255}, {253, 24, 'b'}}, "ab"},
      {{{'a', 255, 250}, {24, 1, 2}, {255}, {240, 'c'}}, "ac"},
      {{{255, 250, 24, 1, 255, 240, 'd'}}, "d"},
      {{{255}, {255, 'e'}}, "\xff" "e"},
  };
  for (const Case& c : cases) {
    Telnet telnet(*bed.mTCP);
    EXPECT_EQ(Decoded(telnet, c.chunks), c.text);
  }
}

TEST(TelnetTest, SubnegotiationsLongerThan255BytesOrWithoutSEFail) {
  TCPTestBed bed;
  Bytes longest = {255, 250, 24};
  longest.insert(longest.end(), 255, 'a');
  Bytes tooLong = longest;
  tooLong.push_back('a');
  longest.insert(longest.end(), {255, 240, 'k'});
  {
    Telnet telnet(*bed.mTCP);
    EXPECT_EQ(Decoded(telnet, {longest}), "k");
  }
  {
    Telnet telnet(*bed.mTCP);
    EXPECT_EQ(FailureOf(telnet, tooLong), "Telnet suboption length exceeds 255 bytes");
  }
  {
    Telnet telnet(*bed.mTCP);
    EXPECT_EQ(FailureOf(telnet, {'o', 'k', 255, 250, 24, 1, 255, 'A'}),
              "Telnet:188: Telnet option parser expected end of suboption but got 0x41");
    // The text before the fault stays; the decoder starts afresh.
    EXPECT_EQ(Decoded(telnet, {{'z'}}), "okz");
  }
}

TEST(TelnetTest, ReadWithNothingReceivedIsEmpty) {
  TCPTestBed bed;
  Telnet telnet(*bed.mTCP);
  EXPECT_EQ(telnet.read(), "");
}
