// JSON for command arguments and answers.
//
// Reading uses `Json` (nlohmann's sorted map: members are visited in name order and a repeated name
// keeps its last value). Everything the program writes uses `OJson`, whose objects keep the order in
// which members were set, so records come out in their declared member order.
//
// Reading a value of type T: `from_json<T>(value)`. It throws `JsonError` whose text is the reason in
// the usual JSON-reader form ("invalid type: string \"x\", expected a boolean", "missing field `id`",
// "unknown variant `x`, expected `a` or `b`", ...). Built in: bool, the integer types, float, double,
// std::string, std::optional<T> (null reads as empty), std::vector<T>, std::map<std::string, T>, and
// Json / OJson themselves (taken as they are).
//
// A type of your own joins by declaring, in its own namespace,
//     MyType read_json(const dk::framework::Json& value, dk::framework::Tag<MyType>);
// and building it with the helpers below (`RecordReader` for records, `read_unit_variant` for
// enumerations of names). Writing uses nlohmann's own `to_json(OJson&, const T&)`.
//
// Outside input (the pages' and the driver's calls) is parsed with `parse_input`, which refuses a
// text nested deeper than `kMaxDepth` before any tree is walked, and remembers which objects named a
// member twice, for the records that refuse that (`RecordReader::refuse_repeats`).
//
// Thread safety: everything here is a pure function, except that `RepeatedKeys::Use` is per thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace dk::framework {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

template <class T>
struct Tag {};

// A value that cannot be read; what() is the reason text.
class JsonError : public std::runtime_error {
 public:
  explicit JsonError(const std::string& reason) : std::runtime_error(reason) {}
};

// The description of a given value inside a reason: null, boolean `true`, integer `-3`,
// floating point `1.5`, string "a\"b", sequence, map.
std::string describe(const Json& value);
// Shortest text that reads back as the same double, always with a fraction or an exponent ("1.0",
// "0.5", "1e16", "1.5e-7").
std::string float_text(double value);

// Reason builders.
JsonError invalid_type(const Json& given, std::string_view expected);
JsonError invalid_value(const Json& given, std::string_view expected);
JsonError invalid_length(std::size_t count, std::string_view expected);
// `names` are the accepted names: none → "there are no variants", one → "`a`", two → "`a` or `b`",
// more → "one of `a`, `b`, `c`".
JsonError unknown_variant(std::string_view given, const std::vector<std::string_view>& names);
JsonError missing_field(std::string_view name);
JsonError duplicate_field(std::string_view name);

// How deep outside input may nest (arrays and objects). Readers, copies and dumps of a tree recurse
// once per level, so a deeper text is refused whole, before it is built.
inline constexpr std::size_t kMaxDepth = 512;

// The objects of a parsed text that named a member more than once; the tree itself keeps the last
// value. An object is known by its storage, which moves with the tree but not into a copy of it:
// ask about the tree `parse_input` gave, or one moved from it.
class RepeatedKeys {
 public:
  void add(const Json::object_t* object, const std::string& name);
  // The names `object` repeated, or null.
  const std::vector<std::string>* of(const Json& object) const;

  // While a Use lives, record readers on this thread consult `keys` (null: none). Uses nest.
  class Use {
   public:
    explicit Use(const RepeatedKeys* keys);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    const RepeatedKeys* previous_;
  };
  static const RepeatedKeys* current();

 private:
  std::map<const Json::object_t*, std::vector<std::string>> objects_;
};

struct ParsedInput {
  Json value;
  std::shared_ptr<const RepeatedKeys> repeated;  // null when no object named a member twice
};
enum class InputError { Malformed, TooDeep };

// Parses a whole JSON text (surrounding whitespace allowed), iteratively.
std::expected<ParsedInput, InputError> parse_input(std::string_view text, std::size_t max_depth = kMaxDepth);
// "nested deeper than 512 levels"
std::string too_deep_text();

// The same tree as written JSON (members in name order), made without recursion.
OJson to_ordered(const Json& value);

template <class T>
T from_json(const Json& value);

template <class T>
struct JsonReader {
  static T read(const Json& value) { return read_json(value, Tag<T>{}); }
};

namespace detail {
template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, unsigned long long>) return "u64";
  else if constexpr (std::is_same_v<T, long long>) return "i64";
  else return "integer";
}
}  // namespace detail

template <>
struct JsonReader<bool> {
  static bool read(const Json& v) {
    if (!v.is_boolean()) throw invalid_type(v, "a boolean");
    return v.get<bool>();
  }
};

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct JsonReader<T> {
  static T read(const Json& v) {
    constexpr auto name = detail::int_name<T>();
    if (v.is_number_unsigned()) {
      auto n = v.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) throw invalid_value(v, name);
      return static_cast<T>(n);
    }
    if (v.is_number_integer()) {
      auto n = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max()) throw invalid_value(v, name);
      } else {
        if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()) throw invalid_value(v, name);
      }
      return static_cast<T>(n);
    }
    throw invalid_type(v, name);
  }
};

template <class T>
  requires std::is_floating_point_v<T>
struct JsonReader<T> {
  static T read(const Json& v) {
    if (!v.is_number()) throw invalid_type(v, std::is_same_v<T, float> ? "f32" : "f64");
    return static_cast<T>(v.get<double>());
  }
};

template <>
struct JsonReader<std::string> {
  static std::string read(const Json& v) {
    if (!v.is_string()) throw invalid_type(v, "a string");
    return v.get<std::string>();
  }
};

template <class T>
struct JsonReader<std::optional<T>> {
  static std::optional<T> read(const Json& v) {
    if (v.is_null()) return std::nullopt;
    return from_json<T>(v);
  }
};

template <class T>
struct JsonReader<std::vector<T>> {
  static std::vector<T> read(const Json& v) {
    if (!v.is_array()) throw invalid_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) out.push_back(from_json<T>(item));
    return out;
  }
};

// A pair is read from a two-element array ([name, value] header pairs).
template <class A, class B>
struct JsonReader<std::pair<A, B>> {
  static std::pair<A, B> read(const Json& v) {
    if (!v.is_array()) throw invalid_type(v, "a tuple of size 2");
    if (v.size() != 2) throw invalid_length(v.size(), "a tuple of size 2");
    return {from_json<A>(v[0]), from_json<B>(v[1])};
  }
};

template <class T>
struct JsonReader<std::map<std::string, T>> {
  static std::map<std::string, T> read(const Json& v) {
    if (!v.is_object()) throw invalid_type(v, "a map");
    std::map<std::string, T> out;
    for (auto it = v.begin(); it != v.end(); ++it) out.emplace(it.key(), from_json<T>(it.value()));
    return out;
  }
};

template <>
struct JsonReader<Json> {
  static Json read(const Json& v) { return v; }
};

template <>
struct JsonReader<OJson> {
  static OJson read(const Json& v) { return to_ordered(v); }
};

template <class T>
T from_json(const Json& value) {
  return JsonReader<T>::read(value);
}

// Reads an enumeration whose variants carry nothing: the name as a string, or an object with exactly
// one member named after the variant whose value is null. Returns the index of the name in `names`.
std::size_t read_unit_variant(const Json& value, const std::vector<std::string_view>& names);

// Reads a record (a struct with named fields) from an object, or from an array of its fields in
// declared order, the way derived JSON readers do:
//
//     SessionConfig cfg;                       // defaults already in place
//     RecordReader("SessionConfig")
//         .field("record_mic", cfg.record_mic)  // absent: keeps the default
//         .field("language", cfg.language)      // std::optional: absent or null → empty
//         .required("id", cfg.id)               // absent: "missing field `id`"
//         .read(value);
//
// Any other kind of value fails with "invalid type: ..., expected struct SessionConfig". Object
// members are read in name order and unknown names are skipped, so the first failing member by name
// wins; missing required fields are reported after that, in declared order. The array form fails
// with "invalid length 2, expected struct Name with 3 elements" when a required field has no element,
// and with "invalid length N, expected fewer elements in array" when elements are left over.
// With `refuse_repeats`, an object that named one of the fields twice (as parse_input saw it) fails
// with "duplicate field `name`" before any member is read.
class RecordReader {
 public:
  explicit RecordReader(std::string name) : name_(std::move(name)) {}

  template <class T>
  RecordReader& field(std::string name, T& dest) {
    return add(std::move(name), false, [&dest](const Json& v) { dest = from_json<T>(v); });
  }
  template <class T>
  RecordReader& required(std::string name, T& dest) {
    return add(std::move(name), true, [&dest](const Json& v) { dest = from_json<T>(v); });
  }
  RecordReader& refuse_repeats() {
    refuse_repeats_ = true;
    return *this;
  }
  void read(const Json& value) const;

 private:
  struct Field {
    std::string name;
    bool required;
    std::function<void(const Json&)> assign;
  };
  RecordReader& add(std::string name, bool required, std::function<void(const Json&)> assign) {
    fields_.push_back(Field{std::move(name), required, std::move(assign)});
    return *this;
  }
  std::string name_;
  std::vector<Field> fields_;
  bool refuse_repeats_ = false;
};

}  // namespace dk::framework
