/*
 * Logs each client-visible error at WARNING and then throws the named Communication exception.
 * GH_THROW counts its arguments to choose the logging form with or without an argument. SourceName
 * trims __FILE__ to a bare name for the log line. In the argument form the value expression is
 * bound once to ghThrowValue, so it is evaluated a single time for both the log text and the
 * exception.
 */
#pragma once

// The daemon logs every client-visible error it raises, just before the throw:
//   "<source name without extension>:<line> throw Communication::<Class>[(<argument>)]"

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Logging/LogText.h>

#include <string>

namespace Calverin {
namespace Detail {

// "/a/b/MobileDeviceList.cpp" -> "MobileDeviceList"
inline std::string SourceName(const char* path) {
  std::string name(path);
  // A path without any slash is kept whole.
  const auto slash = name.find_last_of('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  // This cuts at the first dot, not the last, so "a.b.cpp" yields "a".
  const auto dot = name.find('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

}  // namespace Detail
}  // namespace Calverin

// GH_THROW(DeviceNotLocked) or GH_THROW(UnknownMobileDevice, uuid): logs, then throws
// Calverin::Communication::<Class>.
#define GH_THROW_WITH_ARGUMENT(CLASS, VALUE)                                                             \
  do {                                                                                                  \
    const auto& ghThrowValue = (VALUE);                                                                 \
    FV_LOG(WARNING) << ::Calverin::Detail::SourceName(__FILE__) << ":" << __LINE__                    \
                    << " throw Communication::" #CLASS "(" << ::Calverin::Logging::LogText(ghThrowValue) << ")";                   \
    throw ::Calverin::Communication::CLASS(ghThrowValue);                                               \
  } while (false)

// This form is for classes built without an argument; its log line ends at the class name, with no
// parentheses.
#define GH_THROW_WITHOUT_ARGUMENT(CLASS)                                                                 \
  do {                                                                                                  \
    FV_LOG(WARNING) << ::Calverin::Detail::SourceName(__FILE__) << ":" << __LINE__                    \
                    << " throw Communication::" #CLASS;                                                 \
    throw ::Calverin::Communication::CLASS();                                                           \
  } while (false)

// This returns its third argument. With two arguments the list is (CLASS, VALUE, WITH, WITHOUT,
// unused), so NAME is WITH. With one argument it is (CLASS, WITH, WITHOUT, unused), so NAME is
// WITHOUT.
#define GH_THROW_SELECT(_1, _2, NAME, ...) NAME
// The trailing "unused" keeps the variadic part non-empty in the one-argument case, which strict
// C++ before C++20 requires.
#define GH_THROW(...) GH_THROW_SELECT(__VA_ARGS__, GH_THROW_WITH_ARGUMENT, GH_THROW_WITHOUT_ARGUMENT, unused)(__VA_ARGS__)
