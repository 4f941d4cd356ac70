#pragma once

// Operating systems of the test devices: the OS type a device's text stands for, and the
// fixed table of OS versions the daemon supports.

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Calverin {

// Also the numbers that clients see as the device's OS type.
enum class OsType : std::int32_t {
  NotKnown = 0,  // the device has not reported its OS yet
  IOS = 1,
  Android = 2,
  MacOS = 3,
  Linux = 4,
  Windows = 5,
  Other = 6,
};

// The OS type of the text a device reports; exact comparison, every unlisted text is Other.
OsType parseOsType(const std::string& text);

// Writes the display text of the type; nothing for a number outside the enumeration.
std::ostream& operator<<(std::ostream& os, OsType type);

namespace OSSupport {

struct SupportedOS {
  OsType type;
  std::string version;  // a device version matches when it begins with this text
  std::string name;     // what clients are shown for that version
};

// Rows of one type are consecutive; within a type the first matching row wins.
extern const std::vector<SupportedOS> sSupportedOS;

class UnsupportedOSException : public std::runtime_error {
 public:
  explicit UnsupportedOSException(const std::string& version);
};

// The first row of the type whose version is a prefix of the given text;
// throws UnsupportedOSException when there is none.
const SupportedOS& getSupportedOS(OsType type, const std::string& version);

bool isSupported(OsType type, const std::string& version);

}  // namespace OSSupport
}  // namespace Calverin
