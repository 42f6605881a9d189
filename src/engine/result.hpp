// A value or an error text: how failures travel (downloads, decodes, file writes) instead of
// exceptions.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace torvane::engine {

struct Error {
  std::string text;
};

template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(v_); }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<T>(v_); }
  const T& value() const { return std::get<T>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<Error>(v_).text; }

 private:
  std::variant<T, Error> v_;
};

}  // namespace torvane::engine
