#pragma once

#include "Applications/RTP/NetEncoded.h"

#include <array>
#include <string>

namespace Calverin {
namespace Stack {

// One SDES chunk to send: the SSRC, the texts of items 1 to 8 (CNAME ... PRIV) and whether
// each is sent.
struct SourceDescription {
  NetEncoded<std::uint32_t> mSSRC;
  std::array<std::string, 8> mTexts;
  std::array<bool, 8> mSend{};
};

}  // namespace Stack
}  // namespace Calverin
