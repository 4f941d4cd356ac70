#pragma once

#include <exception>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace Calverin {
namespace RPC {

// The root of every error a client sees: the class names from the most general
// to the most specific, and a message. The pair is the error value on the wire.
class Exception : public virtual std::exception {
 public:
  using Details = std::tuple<std::vector<std::string>, std::string>;

  Exception() = default;
  // The message is the value as an output stream writes it (a std::string as it is).
  template <typename T, typename std::enable_if<!std::is_base_of<Exception, T>::value, int>::type = 0>
  explicit Exception(const T& value) : mDetails(std::vector<std::string>(), ConvertToString(value)) {}
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  ~Exception() override = default;

  // The most specific class name, not the message.
  const char* what() const noexcept override {
    const auto& names = std::get<0>(mDetails);
    return names.empty() ? "" : names.back().c_str();
  }

  const Details& getDetails() const { return mDetails; }

  template <typename T>
  static std::string ConvertToString(const T& value) {
    std::stringstream stream(std::ios_base::in | std::ios_base::out);
    stream << value;
    return stream.str();
  }
  static std::string ConvertToString(const std::string& value) { return value; }
  static std::string ConvertToString(const char* value) { return value ? std::string(value) : std::string(); }

 protected:
  // Each class of the family adds its own name after its base's constructor has run.
  void appendName(const char* name) { std::get<0>(mDetails).emplace_back(name); }

 private:
  Details mDetails;
};

}  // namespace RPC
}  // namespace Calverin

// Declares NAME, a member of the family below BASE that adds its own name.
#define CALVERIN_RPC_EXCEPTION(NAME, BASE)                                                            \
  class NAME : public BASE {                                                                          \
   public:                                                                                            \
    NAME() : BASE() { appendName(#NAME); }                                                            \
    template <typename T,                                                                             \
              typename std::enable_if<!std::is_base_of<::Calverin::RPC::Exception, T>::value, int>::type = 0> \
    explicit NAME(const T& value) : BASE(value) {                                                     \
      appendName(#NAME);                                                                              \
    }                                                                                                 \
  }
