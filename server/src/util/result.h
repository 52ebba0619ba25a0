#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace dravik {

// An error carried as a value inside modules; only the HTTP boundary turns it into a status.
struct Error {
  int status = 500;  // HTTP status the boundary should answer with
  std::string message;
};

template <typename T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return std::holds_alternative<T>(v_); }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<T>(v_); }
  const T& value() const { return std::get<T>(v_); }
  const Error& error() const { return std::get<Error>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Result without a value.
class Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)
  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

inline Error bad_request(std::string message) { return Error{400, std::move(message)}; }
inline Error not_found(std::string message) { return Error{404, std::move(message)}; }
inline Error internal_error(std::string message) { return Error{500, std::move(message)}; }

}  // namespace dravik
