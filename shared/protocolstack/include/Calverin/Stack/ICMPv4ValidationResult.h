#pragma once

namespace Calverin {
namespace Stack {

// Why a received ICMPv4 message was refused; the first failing check wins.
enum class ICMPv4ValidationResult : int {
  Ok = 0,
  BadChecksum = 1,
  TooShort = 2,  // fewer than the 8 header bytes
  BadType = 3,   // a type above 41
};

}  // namespace Stack
}  // namespace Calverin
