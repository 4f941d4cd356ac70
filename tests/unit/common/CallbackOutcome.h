/*
 * Keeps what an operation passed to its callback. Record<T>() makes a shared Outcome and a
 * callback that holds it, so the outcome stays alive while the operation keeps the callback. Each
 * call counts itself, then runs get(): a value or success is stored, a Stack::Exception leaves its
 * what() and argument string, and another std::exception leaves only its what(). Anything else
 * thrown leaves the callback.
 */
#pragma once

#include <Calverin/Stack/Exception.h>
#include <Calverin/Stack/Internal.h>

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace Calverin {
namespace Testing {

// What one operation handed its callback.
template <typename T>
struct Outcome {
  std::optional<T> value;
  std::string error;  // the exception's what(), empty without one
  std::string argument;
  // Counts every invocation, including ones that end in an exception.
  int calls = 0;

  std::function<void(Stack::Internal, std::future<T>)> recorder(std::shared_ptr<Outcome> self) {
    return [self](Stack::Internal, std::future<T> f) {
      ++self->calls;
      try {
        if constexpr (std::is_void<T>::value) {
          f.get();
        } else {
          self->value = f.get();
        }
      } catch (const Stack::Exception& e) {
        self->error = e.what();
        self->argument = e.getArgString();
      } catch (const std::exception& e) {
        self->error = e.what();
      }
    };
  }
};

template <>
struct Outcome<void> {
  // Set only once get() has returned without throwing, so it stays false after any failure.
  bool succeeded = false;
  std::string error;
  std::string argument;
  int calls = 0;

  std::function<void(Stack::Internal, std::future<void>)> recorder(std::shared_ptr<Outcome> self) {
    return [self](Stack::Internal, std::future<void> f) {
      ++self->calls;
      try {
        f.get();
        self->succeeded = true;
      } catch (const Stack::Exception& e) {
        self->error = e.what();
        self->argument = e.getArgString();
      } catch (const std::exception& e) {
        self->error = e.what();
      }
    };
  }
};

template <typename T>
std::pair<std::shared_ptr<Outcome<T>>, std::function<void(Stack::Internal, std::future<T>)>> Record() {
  // The callback shares ownership of the outcome, so the test can read it after the operation is
  // done.
  auto outcome = std::make_shared<Outcome<T>>();
  return {outcome, outcome->recorder(outcome)};
}

}  // namespace Testing
}  // namespace Calverin
