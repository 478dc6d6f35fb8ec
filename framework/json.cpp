#include "framework/json.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <set>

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
