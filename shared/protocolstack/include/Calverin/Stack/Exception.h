#pragma once

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Logging/LogText.h>

#include <exception>
#include <sstream>
#include <string>

namespace Calverin {
namespace Stack {

// Base of the protocol stack's own exceptions: what() is the class's own name,
// getArgString() the text of the one value it was made from (empty without one).
class Exception : public virtual std::exception {
 public:
  explicit Exception(const char* name) : mName(name) {}
  template <typename T>
  Exception(const char* name, const T& value) : mName(name), mArgString(MakeArgString(value)) {}
  Exception(const Exception&) = default;
  ~Exception() override = default;

  const char* what() const noexcept override { return mName.c_str(); }
  const std::string& getArgString() const { return mArgString; }
  // Where the exception's class is defined (the same for every raise of one class).
  const std::string& getFile() const { return mFile; }
  int getLine() const { return mLine; }

  template <typename T>
  static std::string MakeArgString(const T& value) {
    std::stringstream ss;
    ss << value;
    return ss.str();
  }

 protected:
  // Set by the derived constructor to where the derived class is defined.
  void setDefinition(const char* file, int line) {
    mFile = file;
    mLine = line;
  }

 private:
  std::string mName;
  std::string mArgString;
  std::string mFile;
  int mLine = 0;
};

}  // namespace Stack
}  // namespace Calverin

// Declares a stack exception class NAME with a constructor without a value.
#define CALVERIN_STACK_EXCEPTION(NAME)                                         \
  class NAME : public ::Calverin::Stack::Exception {                           \
   public:                                                                     \
    NAME() : ::Calverin::Stack::Exception(#NAME) { setDefinition(__FILE__, __LINE__); } \
  }

// Declares a stack exception class NAME made from one value of TYPE.
#define CALVERIN_STACK_EXCEPTION_WITH_VALUE(NAME, TYPE)                        \
  class NAME : public ::Calverin::Stack::Exception {                           \
   public:                                                                     \
    explicit NAME(const TYPE& value) : ::Calverin::Stack::Exception(#NAME, value) { \
      setDefinition(__FILE__, __LINE__);                                       \
    }                                                                          \
  }

// Declares a stack exception class NAME that may be made with or without a value of TYPE.
#define CALVERIN_STACK_EXCEPTION_OPTIONAL_VALUE(NAME, TYPE)                    \
  class NAME : public ::Calverin::Stack::Exception {                           \
   public:                                                                     \
    NAME() : ::Calverin::Stack::Exception(#NAME) { setDefinition(__FILE__, __LINE__); } \
    explicit NAME(const TYPE& value) : ::Calverin::Stack::Exception(#NAME, value) { \
      setDefinition(__FILE__, __LINE__);                                       \
    }                                                                          \
  }

// Logs the raise line "<file>:<line>: throw <Name>[(<value>)]" at WARNING, then throws.
//   CALVERIN_STACK_THROW(ProtocolNotRegistered, name);   CALVERIN_STACK_THROW0(Stopped);
#define CALVERIN_STACK_THROW(TYPE, VALUE)                                        \
  do {                                                                           \
    const auto& fvArg_ = (VALUE);                                                \
    TYPE fvEx_(fvArg_);                                                          \
    FV_LOG(WARNING) << __FILE__ << ":" << __LINE__ << ": throw " << fvEx_.what() \
                    << "(" << ::Calverin::Logging::LogText(fvArg_) << ")";              \
    throw fvEx_;                                                                 \
  } while (0)

#define CALVERIN_STACK_THROW0(TYPE)                                              \
  do {                                                                           \
    TYPE fvEx_;                                                                  \
    FV_LOG(WARNING) << __FILE__ << ":" << __LINE__ << ": throw " << fvEx_.what(); \
    throw fvEx_;                                                                 \
  } while (0)
