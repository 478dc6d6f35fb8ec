#include "libs/utils/system_info.hpp"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "libs/crypto/digest.hpp"
#include "libs/text/utf8.hpp"
#include <fmt/format.h>

namespace dk::utils {
namespace {

namespace fs = std::filesystem;

struct VersionName {
  std::string_view prefix;
  std::string_view product;
  std::string_view release;
};

// The "10.1x" rows stand before "10.1" so that 10.10.5 is Yosemite and not Puma.
constexpr VersionName kVersionNames[] = {
    {"15", "macOS", "Sequoia"},         {"14", "macOS", "Sonoma"},
    {"13", "macOS", "Ventura"},         {"12", "macOS", "Monterey"},
    {"11", "macOS", "Big Sur"},         {"10.16", "macOS", "Big Sur"},
    {"10.15", "macOS", "Catalina"},     {"10.14", "macOS", "Mojave"},
    {"10.13", "macOS", "High Sierra"},  {"10.12", "macOS", "Sierra"},
    {"10.11", "OS X", "El Capitan"},    {"10.10", "OS X", "Yosemite"},
    {"10.9", "OS X", "Mavericks"},      {"10.8", "OS X", "Mountain Lion"},
    {"10.7", "Mac OS X", "Lion"},       {"10.6", "Mac OS X", "Snow Leopard"},
    {"10.5", "Mac OS X", "Leopard"},    {"10.4", "Mac OS X", "Tiger"},
    {"10.3", "Mac OS X", "Panther"},    {"10.2", "Mac OS X", "Jaguar"},
    {"10.1", "Mac OS X", "Puma"},       {"10.0", "Mac OS X", "Cheetah"},
};

std::string trim(std::string_view text, std::string_view chars = " \t\r\n") {
  const auto first = text.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(chars);
  return std::string(text.substr(first, last - first + 1));
}

std::optional<std::string> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A utsname field as the kernel query gives it: cut at the first zero byte.
std::string field(const char* value, std::size_t size) { return std::string(value, strnlen(value, size)); }

std::optional<utsname> kernel_names() {
  utsname names{};
  if (uname(&names) != 0) return std::nullopt;
  return names;
}

std::string os_type_of(const std::optional<utsname>& names) {
  if (!names) return "Darwin";
  std::string value = field(names->sysname, sizeof names->sysname);
  if (value.empty()) return "Darwin";
  return text::is_valid_utf8(value) ? value : "Unknown";
}

std::string host_name_of(const std::optional<utsname>& names) {
  if (!names) return "Unknown";
  std::string value = field(names->nodename, sizeof names->nodename);
  return value.empty() || !text::is_valid_utf8(value) ? "Unknown" : value;
}

// The machine type is read into a 32-byte buffer; a name that does not fit counts as unreadable.
std::string cpu_arch_of(const std::optional<utsname>& names) {
  constexpr std::size_t kBuffer = 32;
  if (!names) return "x86_64";
  std::string value = field(names->machine, sizeof names->machine);
  if (value.size() >= kBuffer || !text::is_valid_utf8(value)) return "x86_64";
  return value;
}

std::optional<std::string> os_release() {
  auto content = read_file("/etc/os-release");
  if (!content) content = read_file("/usr/lib/os-release");
  return content;
}

// VERSION_ID of os-release: the product version of this system.
std::optional<std::string> product_version() {
  const auto content = os_release();
  return content ? os_release_value(*content, "VERSION_ID") : std::nullopt;
}

bool is_zone_file(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos) return false;
  std::error_code ec;
  return fs::is_regular_file(fs::path("/usr/share/zoneinfo") / std::string(name), ec);
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

std::vector<std::vector<std::uint8_t>> link_addresses() {
  std::vector<std::vector<std::uint8_t>> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    const std::size_t len = std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
    out.emplace_back(link->sll_addr, link->sll_addr + len);
  }
  freeifaddrs(list);
  return out;
}

}  // namespace

std::optional<std::string> os_release_value(std::string_view content, std::string_view key) {
  std::istringstream lines{std::string(content)};
  for (std::string line; std::getline(lines, line);) {
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != '=') continue;
    const std::string raw = trim(std::string_view(line).substr(key.size() + 1));
    std::string value;
    if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
      // Shell quoting, as the file's format allows: a value quoted to its end, backslash escapes
      // inside double quotes.
      const char quote = raw.front();
      if (raw.size() < 2 || raw.back() != quote) return std::nullopt;
      for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
        if (quote == '"' && raw[i] == '\\' && i + 2 < raw.size()) ++i;
        value += raw[i];
      }
    } else {
      value = raw;
    }
    if (value.empty() || !text::is_valid_utf8(value)) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::string pretty_os_name(std::optional<std::string_view> os_release_content) {
  if (!os_release_content) return "Linux";
  return os_release_value(*os_release_content, "PRETTY_NAME").value_or("Linux");
}

std::string long_os_version(std::optional<std::string_view> version) {
  if (!version || !text::is_valid_utf8(*version)) return "macOS";
  for (const auto& row : kVersionNames) {
    if (version->substr(0, row.prefix.size()) == row.prefix) {
      return std::string(row.product) + " " + std::string(*version) + " " + std::string(row.release);
    }
  }
  return "macOS " + std::string(*version);
}

std::vector<std::string> preferred_languages(const std::function<const char*(const char*)>& getenv) {
  std::vector<std::string> out;
  if (const char* list = getenv("LANGUAGE")) {
    std::istringstream entries(list);
    for (std::string entry; std::getline(entries, entry, ':');) out.push_back(entry);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = getenv(name)) out.emplace_back(value);
  }
  return out;
}

std::optional<std::string> first_language_tag(const std::vector<std::string>& preferred) {
  for (const auto& entry : preferred) {
    // language[_territory][.codeset][@modifier]
    std::string tag = entry.substr(0, entry.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX" || !text::is_valid_utf8(tag)) continue;
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
  }
  return std::nullopt;
}

std::string locale_from_preferred(const std::vector<std::string>& preferred) {
  return first_language_tag(preferred).value_or("en-US");
}

std::string host_name() { return host_name_of(kernel_names()); }

std::string timezone_name(const TimeZoneSources& sources,
                          const std::function<bool(std::string_view)>& zone_exists) {
  auto after_zoneinfo = [](std::string_view path) -> std::string {
    const auto at = path.rfind("zoneinfo/");
    return at == std::string_view::npos ? std::string() : std::string(path.substr(at + 9));
  };
  if (sources.tz_variable && !sources.tz_variable->empty()) {
    std::string_view tz = *sources.tz_variable;
    if (tz.front() == ':') tz.remove_prefix(1);
    std::string name = tz.find("zoneinfo/") != std::string_view::npos ? after_zoneinfo(tz) : std::string(tz);
    if (zone_exists(name)) return name;
  }
  if (sources.localtime_target) {
    std::string name = after_zoneinfo(*sources.localtime_target);
    if (!name.empty() && zone_exists(name)) return name;
  }
  if (sources.etc_timezone) {
    std::string name = trim(*sources.etc_timezone);
    if (zone_exists(name)) return name;
  }
  return "UTC";
}

std::string mac_address_from(const std::vector<std::vector<std::uint8_t>>& link_addresses) {
  for (const auto& address : link_addresses) {
    if (address.size() != 6) continue;
    if (std::all_of(address.begin(), address.end(), [](std::uint8_t b) { return b == 0; })) continue;
    return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", address[0], address[1], address[2],
                       address[3], address[4], address[5]);
  }
  return {};
}

std::optional<std::string> platform_uuid_from_machine_id(std::string_view content) {
  const std::string id = trim(content);
  if (id.size() != 32 || !std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  std::string uuid;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) uuid += '-';
    uuid += static_cast<char>(std::toupper(static_cast<unsigned char>(id[i])));
  }
  return uuid;
}

std::string fingerprint_input(const std::optional<std::string>& platform_uuid, const DeviceInfo& device) {
  if (platform_uuid) return *platform_uuid;
  return device.cpu_arch + "-" + device.os_type + "-" + device.host_name + "-" + device.mac_address;
}

const std::string& device_fingerprint() {
  static const std::string fingerprint = [] {
    auto machine_id = read_file("/etc/machine-id");
    if (!machine_id) machine_id = read_file("/var/lib/dbus/machine-id");
    const auto uuid = machine_id ? platform_uuid_from_machine_id(*machine_id) : std::nullopt;
    return crypto::md5_hex(fingerprint_input(uuid, uuid ? DeviceInfo{} : DeviceInfo::current()));
  }();
  return fingerprint;
}

SystemInfo SystemInfo::current() {
  const auto names = kernel_names();
  std::error_code ec;
  const auto localtime = fs::read_symlink("/etc/localtime", ec);
  const TimeZoneSources zones{env("TZ"), ec ? std::nullopt : std::optional<std::string>(localtime.string()),
                              read_file("/etc/timezone")};
  return SystemInfo{
      .os_type = os_type_of(names),
      .host_name = host_name_of(names),
      .cpu_arch = cpu_arch_of(names),
      .os_version = pretty_os_name(os_release()),
      .os_locale = locale_from_preferred(preferred_languages([](const char* n) { return std::getenv(n); })),
      .os_timezone = timezone_name(zones, is_zone_file),
      .target_arch = "x64",
      .platform = "macos",
  };
}

DeviceInfo DeviceInfo::current() {
  const auto names = kernel_names();
  return DeviceInfo{
      .mac_address = mac_address_from(link_addresses()),
      .os_type = os_type_of(names),
      .host_name = host_name_of(names),
      .cpu_arch = cpu_arch_of(names),
      .os_version = product_version().value_or("Unknown"),
  };
}

}  // namespace dk::utils
