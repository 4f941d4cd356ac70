/*
 * Parses and prints OS types, and decides whether a reported OS version is supported by matching
 * it against the sSupportedOS table. The table is grouped by type into an index that is filled
 * once, on the first lookup. getSupportedOS scans that type's rows in table order and returns the
 * first whose version is a prefix of the reported one, throwing UnsupportedOSException when none
 * is. isSupported turns that exception into false.
 */
#include <Calverin/OSSupport.h>

#include <map>
#include <mutex>

namespace Calverin {

OsType parseOsType(const std::string& text) {
  static const std::map<std::string, OsType> kTypes = {
      {"iPhone OS", OsType::IOS}, {"iOS", OsType::IOS},         {"android", OsType::Android},
      {"Mac OSX", OsType::MacOS}, {"Linux", OsType::Linux},     {"Windows", OsType::Windows},
  };
  // Names must match exactly, so "ios" or "Android" fall to Other rather than a known type.
  const auto found = kTypes.find(text);
  return found == kTypes.end() ? OsType::Other : found->second;
}

std::ostream& operator<<(std::ostream& os, OsType type) {
  switch (type) {
    case OsType::NotKnown: return os << "(OS not known yet)";
    case OsType::IOS: return os << "Apple iOS";
    case OsType::Android: return os << "Android ";
    case OsType::MacOS: return os << "Apple macOS";
    case OsType::Linux: return os << "Linux";
    case OsType::Windows: return os << "Microsoft Windows";
    case OsType::Other: return os << "Unknown OS";
  }
  // Reached only for a value outside the listed enumerators, which prints nothing.
  return os;
}

namespace OSSupport {

// Each row is an OS type and a version prefix checked with startsWith, plus a third text. Rows of
// a type are tried in the order written here, so an earlier shorter prefix would win over a later
// longer one.
const std::vector<SupportedOS> sSupportedOS = {
    {OsType::Android, "5", "5"},
    {OsType::Android, "6", "6"},
    {OsType::Android, "7", "7"},
    {OsType::Android, "8", "8"},
    {OsType::Android, "9", "9"},
    {OsType::Android, "10", "10"},
    {OsType::IOS, "8", "8"},
    {OsType::IOS, "9", "9"},
    {OsType::IOS, "10", "10"},
    {OsType::IOS, "11", "11"},
    {OsType::IOS, "12", "12"},
    {OsType::IOS, "13", "13"},
    {OsType::IOS, "14", "14"},
    {OsType::Linux, "Debian GNU/Linux 8", "Debian 8"},
    {OsType::Linux, "debian 8", "Debian 8"},
    {OsType::Linux, "debian 9", "Debian 9"},
    {OsType::Linux, "debian 10", "Debian 10"},
    {OsType::Linux, "Fedora release 24", "Fedora 24"},
    {OsType::Linux, "fedora 24", "Fedora 24"},
    {OsType::Linux, "Fedora release 25", "Fedora 25"},
    {OsType::Linux, "fedora 25", "Fedora 25"},
    {OsType::Linux, "Fedora release 26", "Fedora 26"},
    {OsType::Linux, "fedora 26", "Fedora 26"},
    {OsType::Linux, "Fedora release 27", "Fedora 27"},
    {OsType::Linux, "fedora 27", "Fedora 27"},
    {OsType::Linux, "Fedora release 28", "Fedora 28"},
    {OsType::Linux, "fedora 28", "Fedora 28"},
    {OsType::Linux, "Fedora release 29", "Fedora 29"},
    {OsType::Linux, "fedora 29", "Fedora 29"},
    {OsType::Linux, "Ubuntu 14.04", "Ubuntu 14.04"},
    {OsType::Linux, "ubuntu 14.04", "Ubuntu 14.04"},
    {OsType::Linux, "Ubuntu 16.04", "Ubuntu 16.04"},
    {OsType::Linux, "ubuntu 16.04", "Ubuntu 16.04"},
    {OsType::Linux, "Ubuntu 17.04", "Ubuntu 17.04"},
    {OsType::Linux, "ubuntu 17.04", "Ubuntu 17.04"},
    {OsType::Linux, "Ubuntu 18.04", "Ubuntu 18.04"},
    {OsType::Linux, "ubuntu 18.04", "Ubuntu 18.04"},
    {OsType::Linux, "Ubuntu 19.04", "Ubuntu 19.04"},
    {OsType::Linux, "ubuntu 19.04", "Ubuntu 19.04"},
    {OsType::Linux, "Ubuntu 20.04", "Ubuntu 20.04"},
    {OsType::Linux, "ubuntu 20.04", "Ubuntu 20.04"},
    {OsType::MacOS, "10.11", "El Capitan (10.11)"},
    {OsType::MacOS, "10.12", "Sierra (10.12)"},
    {OsType::MacOS, "10.13", "High Sierra (10.13)"},
    {OsType::MacOS, "10.14", "Mojave (10.14)"},
    {OsType::MacOS, "10.15", "Catalina (10.15)"},
    {OsType::MacOS, "10.16", "Big Sur (10.16)"},
    {OsType::MacOS, "10.10", "Yosemite (10.10)"},
    {OsType::MacOS, "10.9", "Mavericks (10.9)"},
    {OsType::MacOS, "10.8", "Mountain Lion (10.8)"},
    {OsType::Windows, "6.1", "7"},
    {OsType::Windows, "6.2", "8"},
    {OsType::Windows, "6.3", "8.1"},
    {OsType::Windows, "10.0", "10"},
};

namespace {

// Holds pointers into sSupportedOS, which stay valid because that vector is const and never
// resized.
std::map<OsType, std::vector<const SupportedOS*>> sSupportedOSByType;
std::once_flag sIndexFilled;

void fillIndex() {
  // Pushing in table order keeps each type's rows in the order they appear in sSupportedOS.
  for (const auto& row : sSupportedOS) sSupportedOSByType[row.type].push_back(&row);
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

UnsupportedOSException::UnsupportedOSException(const std::string& version)
    : std::runtime_error("OS " + version + " is not supported") {}

const SupportedOS& getSupportedOS(OsType type, const std::string& version) {
  // call_once runs the index fill exactly once even when several threads ask at the same time;
  // later calls only read the index.
  std::call_once(sIndexFilled, fillIndex);
  const auto rows = sSupportedOSByType.find(type);
  if (rows != sSupportedOSByType.end()) {
    for (const SupportedOS* row : rows->second) {
      // Example: Linux "Ubuntu 18.04.5 LTS" matches the row "Ubuntu 18.04", and Windows "6.1.7601"
      // matches "6.1". A type with no rows, such as Other or NotKnown, goes straight to the throw.
      if (startsWith(version, row->version)) return *row;
    }
  }
  throw UnsupportedOSException(version);
}

bool isSupported(OsType type, const std::string& version) {
  try {
    getSupportedOS(type, version);
    return true;
  } catch (const UnsupportedOSException&) {
    return false;
  }
}

}  // namespace OSSupport
}  // namespace Calverin
