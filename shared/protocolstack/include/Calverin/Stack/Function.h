#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace Calverin {
namespace Stack {

template <typename Signature>
class Function;

// A callable wrapper whose target is shared, not copied: copies call the same
// object, so captured state lives until the last copy is gone. Calling an empty
// one throws std::bad_function_call.
template <typename R, typename... Args>
class Function<R(Args...)> {
  // Not polymorphic: one plain function pointer does the dispatch.
  struct ImplBase {
    R (*mCall)(ImplBase*, Args...);
  };

  template <typename F>
  struct Impl : ImplBase {
    explicit Impl(const F& f) : ImplBase{&Impl::Call}, mCallable(f) {}
    static R Call(ImplBase* self, Args... args) {
      return static_cast<Impl*>(self)->mCallable(std::forward<Args>(args)...);
    }
    F mCallable;
  };

 public:
  Function() = default;
  Function(std::nullptr_t) {}

  template <typename F, typename D = std::decay_t<F>,
            typename = std::enable_if_t<!std::is_same<D, Function>::value &&
                                        std::is_invocable_r<R, D&, Args...>::value>>
  Function(F&& f) : mImpl(std::make_shared<Impl<D>>(f)) {}

  explicit operator bool() const { return static_cast<bool>(mImpl); }

  R operator()(Args... args) const {
    if (!mImpl) throw std::bad_function_call();
    return mImpl->mCall(mImpl.get(), std::forward<Args>(args)...);
  }

 private:
  std::shared_ptr<ImplBase> mImpl;
};

}  // namespace Stack
}  // namespace Calverin
