// Expected failures as values: a Result holds either a value or one error text.
// Exceptions are reserved for panics (see core/panic.h).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace core {

// A distinct type, so that a plain std::string returned as a Result<std::string> means success and
// only Err means failure.
struct Err {
  std::string text;
  explicit Err(std::string t) : text(std::move(t)) {}
};

template <class T>
class [[nodiscard]] Result {
 public:
  // The alternative is chosen by index, not type: for T = std::string both are std::string, with 0
  // the value and 1 the error.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Err e) : v_(std::in_place_index<1>, std::move(e.text)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Throws std::bad_variant_access when an error is held, so test ok() first.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, std::string> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Err e) : err_(std::move(e.text)) {}

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return *err_; }

 private:
  // Unset means success, so even an empty text is a failure; error() dereferences it unchecked and
  // needs !ok().
  std::optional<std::string> err_;
};

}  // namespace core
