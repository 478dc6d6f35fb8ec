// The structured debug form that log lines use for values:
//   a record:     TypeName { field: value, other: value }   (a record without fields: TypeName)
//   a text:       "quoted with \"escapes\"\n"
//   an optional:  Some(value) or None
//   a list:       [a, b]
//   a variant:    Name, Name(payload) or Name { field: value }
// A type joins in by declaring `std::string debug_repr(const T&)` in its own namespace.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace dk::debug {

std::string quote(std::string_view text);
std::string float_repr(double value, bool single_precision);

template <class T>
std::string repr(const T& value);

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
}  // namespace detail

// Builds `Name { a: 1, b: "x" }`.
class Record {
 public:
  explicit Record(std::string_view name) : out_(name) {}
  template <class T>
  Record& field(std::string_view name, const T& value) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    out_ += repr(value);
    return *this;
  }
  std::string finish() const { return first_ ? out_ : out_ + " }"; }

 private:
  std::string out_;
  bool first_ = true;
};

// Builds `Name(a, b)`; with no payload, `Name`.
class Tuple {
 public:
  explicit Tuple(std::string_view name) : out_(name) {}
  template <class T>
  Tuple& field(const T& value) {
    out_ += first_ ? "(" : ", ";
    first_ = false;
    out_ += repr(value);
    return *this;
  }
  std::string finish() const { return first_ ? out_ : out_ + ")"; }

 private:
  std::string out_;
  bool first_ = true;
};

template <class T>
std::string repr(const T& value) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<U, char>) {
    return quote(std::string_view(&value, 1));
  } else if constexpr (std::is_integral_v<U>) {
    return fmt::format("{}", value);
  } else if constexpr (std::is_floating_point_v<U>) {
    return float_repr(static_cast<double>(value), std::is_same_v<U, float>);
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    return quote(std::string_view(value));
  } else if constexpr (detail::is_optional<U>::value) {
    return value ? "Some(" + repr(*value) + ")" : std::string("None");
  } else if constexpr (detail::is_vector<U>::value) {
    std::string out = "[";
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ", ";
      first = false;
      out += repr(item);
    }
    return out + "]";
  } else {
    return debug_repr(value);  // found by argument-dependent lookup
  }
}

}  // namespace dk::debug
