#include "framework/plugins/updater/release.hpp"

#include <cctype>

#include "libs/text/percent.hpp"

namespace dk::framework::updater {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// A numeric identifier: digits without a leading zero (unless it is "0").
bool numeric(std::string_view s) { return all_digits(s) && (s.size() == 1 || s.front() != '0'); }

bool identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

std::vector<std::string_view> split(std::string_view s, char by) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(by);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

std::optional<std::uint64_t> to_u64(std::string_view s) {
  if (!numeric(s) || s.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  return n;
}

// -1, 0 or 1 for two pre-release identifiers: numbers by value and below words, words by their bytes.
int compare_identifier(const std::string& a, const std::string& b) {
  const bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a < b ? -1 : (a == b ? 0 : 1);
  }
  if (an != bn) return an ? -1 : 1;
  return a < b ? -1 : (a == b ? 0 : 1);
}

int number(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

bool digits_at(std::string_view s, std::size_t at, std::size_t n) {
  return at + n <= s.size() && all_digits(s.substr(at, n));
}

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// A text member that may be absent or null.
Result<std::optional<std::string>> optional_text(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    return std::unexpected(Error{"invalid type: " + describe(*it) + ", expected a string for `" + name + "`"});
  }
  return it->get<std::string>();
}

Result<std::string> required_text(const Json& object, const char* name) {
  auto value = optional_text(object, name);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected(Error{std::string("missing field `") + name + "`"});
  return **value;
}

Result<Package> read_package(const Json& object) {
  if (!object.is_object()) return std::unexpected(Error{"invalid type: " + describe(object) + ", expected a map"});
  auto url = required_text(object, "url");
  if (!url) return std::unexpected(url.error());
  auto signature = required_text(object, "signature");
  if (!signature) return std::unexpected(signature.error());
  return Package{*url, *signature};
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split(text.substr(plus + 1), '.'))
      if (!identifier(part)) return std::nullopt;
    text = text.substr(0, plus);
  }
  Version v;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto part : split(text.substr(dash + 1), '.')) {
      if (!identifier(part) || (all_digits(part) && !numeric(part))) return std::nullopt;
      v.pre.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = to_u64(core[0]), minor = to_u64(core[1]), patch = to_u64(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

bool newer(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major > b.major;
  if (a.minor != b.minor) return a.minor > b.minor;
  if (a.patch != b.patch) return a.patch > b.patch;
  // A release outranks its pre-releases.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() && !b.pre.empty();
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    if (const int c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c > 0;
  }
  return a.pre.size() > b.pre.size();
}

std::optional<std::string> normalise_date(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)
  if (s.size() < 20 || !digits_at(s, 0, 4) || s[4] != '-' || !digits_at(s, 5, 2) || s[7] != '-' ||
      !digits_at(s, 8, 2) || (s[10] != 'T' && s[10] != 't') || !digits_at(s, 11, 2) || s[13] != ':' ||
      !digits_at(s, 14, 2) || s[16] != ':' || !digits_at(s, 17, 2)) {
    return std::nullopt;
  }
  const int year = number(s, 0, 4), month = number(s, 5, 2), day = number(s, 8, 2);
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || number(s, 11, 2) > 23 ||
      number(s, 14, 2) > 59 || number(s, 17, 2) > 59) {
    return std::nullopt;
  }
  std::string out(s.substr(0, 19));
  out[10] = 'T';
  std::size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    std::size_t end = at + 1;
    while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
    if (end == at + 1) return std::nullopt;
    std::string fraction(s.substr(at + 1, std::min<std::size_t>(end - at - 1, 9)));
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) out += "." + fraction;
    at = end;
  }
  const std::string_view zone = s.substr(at);
  if (zone == "Z" || zone == "z") return out + "Z";
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digits_at(zone, 1, 2) || zone[3] != ':' ||
      !digits_at(zone, 4, 2) || number(zone, 1, 2) > 23 || number(zone, 4, 2) > 59) {
    return std::nullopt;
  }
  if (zone.substr(1) == "00:00") return out + "Z";
  return out + std::string(zone);
}

std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version) {
  // Control characters, other non-ASCII bytes and '+' of a version are escaped.
  const std::string version =
      text::percent_encode(current_version, [](unsigned char c) { return c < 0x20 || c >= 0x7F || c == '+'; });
  std::string url(endpoint);
  replace_all(url, "%7B%7Bcurrent_version%7D%7D", version);
  replace_all(url, "%7B%7Btarget%7D%7D", target);
  replace_all(url, "%7B%7Barch%7D%7D", arch);
  replace_all(url, "{{current_version}}", version);
  replace_all(url, "{{target}}", target);
  replace_all(url, "{{arch}}", arch);
  return url;
}

Result<Release> read_release(std::string_view body, std::string_view platform) {
  OJson raw = OJson::parse(body, nullptr, false);
  if (raw.is_discarded()) return std::unexpected(Error{"error decoding response body"});
  const Json json = Json::parse(body, nullptr, false);
  if (!json.is_object()) return std::unexpected(Error{"invalid type: " + describe(json) + ", expected a map"});

  auto version = required_text(json, "version");
  if (!version) return std::unexpected(version.error());
  Release release;
  release.version = version->starts_with('v') ? version->substr(1) : *version;
  auto parsed = parse_version(release.version);
  if (!parsed) return std::unexpected(Error{"invalid semantic version `" + *version + "`"});
  release.parsed = std::move(*parsed);

  auto notes = optional_text(json, "notes");
  if (!notes) return std::unexpected(notes.error());
  release.notes = std::move(*notes);
  auto date = optional_text(json, "pub_date");
  if (!date) return std::unexpected(date.error());
  if (*date) {
    release.date = normalise_date(**date);
    if (!release.date)
      return std::unexpected(Error{"invalid value for `pub_date`: `" + **date + "` is not an RFC 3339 time"});
  }

  if (const auto platforms = json.find("platforms"); platforms != json.end()) {
    if (!platforms->is_object()) {
      return std::unexpected(Error{"invalid type: " + describe(*platforms) + ", expected a map for `platforms`"});
    }
    if (const auto entry = platforms->find(std::string(platform)); entry != platforms->end()) {
      auto package = read_package(*entry);
      if (!package) return std::unexpected(package.error());
      release.package = std::move(*package);
    }
  } else {
    auto package = read_package(json);
    if (!package) return std::unexpected(package.error());
    release.package = std::move(*package);
  }
  release.raw = std::move(raw);
  return release;
}

}  // namespace dk::framework::updater
