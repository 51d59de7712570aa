#pragma once
// One small result type for the whole program: a value or an error text. Error texts are
// lower-case, begin with a component prefix and carry their cause after ": ".
#include <string>
#include <utility>
#include <variant>

namespace kov {

struct Error {
  std::string text;
};

// "prefix: cause" — the cause stays readable at the end of the text.
inline Error wrapError(std::string_view prefix, std::string_view cause) {
  std::string t(prefix);
  t += ": ";
  t += cause;
  return Error{std::move(t)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool ok_ = true;
};

}  // namespace kov
