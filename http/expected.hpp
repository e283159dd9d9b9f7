#pragma once
// A value, or the error that kept an operation from giving one: by default a Failure with its
// text, or an enum where callers branch on what went wrong. It cannot be dropped unread and has
// no conversion to bool: callers ask failed(), then take value() or error(). Taking the side that
// is not there is a fault of the code and throws std::bad_variant_access.
#include <concepts>
#include <utility>
#include <variant>

#include "http/failure.hpp"

namespace vostrend::http {

template <typename T, typename E = Failure>
class [[nodiscard]] Expected {
  // Either side converts implicitly, so neither may convert to the other.
  static_assert(!std::convertible_to<T, E> && !std::convertible_to<E, T>);

 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Expected(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool failed() const noexcept { return state_.index() == 1; }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }

  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

}  // namespace vostrend::http
