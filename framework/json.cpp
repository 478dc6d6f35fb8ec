#include "framework/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <utility>

#include "libs/tracing-config/debug.hpp"

namespace dk::framework {

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Shortest round-trip digits, then laid out with the decimal point inside the digits when the
  // exponent is moderate and in scientific form otherwise.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string out;
  if (!sci.empty() && sci[0] == '-') {
    out = "-";
    sci.erase(0, 1);
  }
  auto e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  int exp10 = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  int length = static_cast<int>(digits.size());
  int kk = exp10 + 1;  // position of the decimal point relative to the first digit
  if (value == 0.0) return out + "0.0";
  if (kk >= length && kk <= 16) {
    out += digits + std::string(static_cast<std::size_t>(kk - length), '0') + ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
  } else if (length == 1) {
    out += digits + "e" + std::to_string(kk - 1);
  } else {
    out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return out;
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case Json::value_t::string: return "string " + dk::debug::quote(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    default: return "unknown";
  }
}

JsonError invalid_type(const Json& given, std::string_view expected) {
  return JsonError(fmt::format("invalid type: {}, expected {}", describe(given), expected));
}

JsonError invalid_value(const Json& given, std::string_view expected) {
  return JsonError(fmt::format("invalid value: {}, expected {}", describe(given), expected));
}

JsonError invalid_length(std::size_t count, std::string_view expected) {
  return JsonError(fmt::format("invalid length {}, expected {}", count, expected));
}

static std::string one_of(const std::vector<std::string_view>& names) {
  if (names.empty()) return "there are no variants";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

JsonError unknown_variant(std::string_view given, const std::vector<std::string_view>& names) {
  if (names.empty()) return JsonError(fmt::format("unknown variant `{}`, there are no variants", given));
  return JsonError(fmt::format("unknown variant `{}`, expected {}", given, one_of(names)));
}

JsonError missing_field(std::string_view name) { return JsonError(fmt::format("missing field `{}`", name)); }

JsonError duplicate_field(std::string_view name) { return JsonError(fmt::format("duplicate field `{}`", name)); }

// --- outside input ---

void RepeatedKeys::add(const Json::object_t* object, const std::string& name) {
  auto& names = objects_[object];
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

const std::vector<std::string>* RepeatedKeys::of(const Json& object) const {
  if (!object.is_object()) return nullptr;
  auto it = objects_.find(&object.get_ref<const Json::object_t&>());
  return it == objects_.end() ? nullptr : &it->second;
}

namespace {
thread_local const RepeatedKeys* current_repeats = nullptr;
}

RepeatedKeys::Use::Use(const RepeatedKeys* keys) : previous_(std::exchange(current_repeats, keys)) {}
RepeatedKeys::Use::~Use() { current_repeats = previous_; }
const RepeatedKeys* RepeatedKeys::current() { return current_repeats; }

namespace {

// Builds the tree from the parser's events, as nlohmann's own builder does, but stops at the depth
// limit and notes every member that replaces an earlier one of the same name.
class InputBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit InputBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool value) override { return put(Json(value)); }
  bool number_integer(number_integer_t value) override { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return put(Json(value)); }
  bool string(string_t& value) override { return put(Json(std::move(value))); }
  bool binary(binary_t& value) override { return put(Json::binary(std::move(value))); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& name) override {
    key_ = std::move(name);
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    error_ = InputError::Malformed;
    return false;
  }

  InputError error() const { return error_; }
  ParsedInput take() { return {std::move(root_), std::move(repeated_)}; }

 private:
  bool put(Json&& value) {
    place(std::move(value));
    return true;
  }
  bool open(Json&& container) {
    if (open_.size() >= max_depth_) {
      error_ = InputError::TooDeep;
      return false;
    }
    // A container's place stays put while it is open: its parent grows only after it is closed.
    open_.push_back(place(std::move(container)));
    return true;
  }
  Json* place(Json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      auto& items = parent.get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    auto& members = parent.get_ref<Json::object_t&>();
    auto [it, fresh] = members.insert_or_assign(key_, std::move(value));
    if (!fresh) {
      if (!repeated_) repeated_ = std::make_shared<RepeatedKeys>();
      repeated_->add(&members, key_);
    }
    return &it->second;
  }

  std::size_t max_depth_;
  Json root_;
  std::vector<Json*> open_;
  std::string key_;
  std::shared_ptr<RepeatedKeys> repeated_;
  InputError error_ = InputError::Malformed;
};

}  // namespace

std::expected<ParsedInput, InputError> parse_input(std::string_view text, std::size_t max_depth) {
  InputBuilder builder(max_depth);
  if (!Json::sax_parse(text, &builder)) return std::unexpected(builder.error());
  return builder.take();
}

std::string too_deep_text() { return fmt::format("nested deeper than {} levels", kMaxDepth); }

OJson to_ordered(const Json& value) {
  OJson out;
  struct Step {
    const Json* from;
    OJson* to;
  };
  std::vector<Step> todo{{&value, &out}};
  while (!todo.empty()) {
    const auto [from, to] = todo.back();
    todo.pop_back();
    switch (from->type()) {
      case Json::value_t::object: {
        *to = OJson::object();
        auto& members = to->get_ref<OJson::object_t&>();
        // Filled whole before any member is visited, so the places handed out stay put; the names
        // are unique already, so no lookup is needed per member.
        members.reserve(from->size());
        for (auto it = from->begin(); it != from->end(); ++it) members.emplace_back(it.key(), OJson());
        auto slot = members.begin();
        for (auto it = from->begin(); it != from->end(); ++it, ++slot) todo.push_back({&*it, &slot->second});
        break;
      }
      case Json::value_t::array: {
        *to = OJson::array();
        auto& items = to->get_ref<OJson::array_t&>();
        items.resize(from->size());
        for (std::size_t i = 0; i < items.size(); ++i) todo.push_back({&(*from)[i], &items[i]});
        break;
      }
      case Json::value_t::string: *to = from->get_ref<const std::string&>(); break;
      case Json::value_t::boolean: *to = from->get<bool>(); break;
      case Json::value_t::number_integer: *to = from->get<std::int64_t>(); break;
      case Json::value_t::number_unsigned: *to = from->get<std::uint64_t>(); break;
      case Json::value_t::number_float: *to = from->get<double>(); break;
      case Json::value_t::binary: *to = OJson::binary(from->get_binary()); break;
      default: *to = nullptr; break;
    }
  }
  return out;
}

std::size_t read_unit_variant(const Json& value, const std::vector<std::string_view>& names) {
  auto index_of = [&](const std::string& name) {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    throw unknown_variant(name, names);
  };
  if (value.is_string()) return index_of(value.get_ref<const std::string&>());
  if (value.is_object()) {
    if (value.size() != 1) throw invalid_value(value, "map with a single key");
    auto it = value.begin();
    auto index = index_of(it.key());
    if (!it.value().is_null()) throw invalid_type(it.value(), "unit");
    return index;
  }
  throw invalid_type(value, "string or map");
}

void RecordReader::read(const Json& value) const {
  if (value.is_object()) {
    if (const RepeatedKeys* repeats = refuse_repeats_ ? RepeatedKeys::current() : nullptr) {
      if (const auto* names = repeats->of(value)) {
        for (const auto& field : fields_)
          if (std::find(names->begin(), names->end(), field.name) != names->end()) throw duplicate_field(field.name);
      }
    }
    std::set<std::size_t> seen;
    for (auto it = value.begin(); it != value.end(); ++it) {
      for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].name != it.key()) continue;
        fields_[i].assign(it.value());
        seen.insert(i);
        break;
      }
    }
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (fields_[i].required && !seen.count(i)) throw missing_field(fields_[i].name);
    return;
  }
  if (value.is_array()) {
    std::size_t n = value.size();
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i < n) {
        fields_[i].assign(value[i]);
      } else if (fields_[i].required) {
        throw invalid_length(i, fmt::format("struct {} with {} element{}", name_, fields_.size(),
                                            fields_.size() == 1 ? "" : "s"));
      }
    }
    if (n > fields_.size()) throw invalid_length(n, "fewer elements in array");
    return;
  }
  throw invalid_type(value, "struct " + name_);
}

}  // namespace dk::framework
