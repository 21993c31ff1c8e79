// Errors as values: a CoreError (code and message) or a result that holds a value or an error.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace qs::shared::protocol {

struct CoreError {
  std::u16string code;
  std::u16string message;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(CoreError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T &value() & { return std::get<0>(state_); }
  const T &value() const & { return std::get<0>(state_); }
  T &&value() && { return std::get<0>(std::move(state_)); }
  T &operator*() & { return value(); }
  const T &operator*() const & { return value(); }
  T *operator->() { return &value(); }
  const T *operator->() const { return &value(); }

  const CoreError &error() const { return std::get<1>(state_); }

 private:
  std::variant<T, CoreError> state_;
};

// Ends the enclosing function with the error of a failed result.
#define QS_TRY(var, expr)                        \
  auto var##_result = (expr);                    \
  if (!var##_result.ok()) return var##_result.error(); \
  auto &var = var##_result.value()

}  // namespace qs::shared::protocol
