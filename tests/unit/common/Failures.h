#pragma once

#include <functional>
#include <string>
#include <tuple>

namespace Calverin {
namespace Testing {

// The message of the client-visible error E that f throws, or "<no failure>".
template <typename E>
std::string FailureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return std::get<1>(e.getDetails());
  }
  return "<no failure>";
}

// The what() text of the error E that f throws, or "<no failure>".
template <typename E>
std::string WhatOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "<no failure>";
}

}  // namespace Testing
}  // namespace Calverin
