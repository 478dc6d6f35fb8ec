// Snapshots of the machine and the device fingerprint.
//
// The interface was written against macOS and keeps seeing it: `platform` is "macos". The long
// version text is the system's own name, which the interface only shows and sends. The facts themselves come from Linux: uname, the
// environment, /etc/os-release, the time-zone files, the interface list and /etc/machine-id.
//
// Thread safety: every function may be called from any thread at the same time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dk::utils {

struct SystemInfo {
  std::string os_type;
  std::string host_name;
  std::string cpu_arch;
  std::string os_version;
  std::string os_locale;
  std::string os_timezone;
  std::string target_arch;
  std::string platform;

  // Read anew on every call, so a changed host name, locale or time zone shows at once. Never fails.
  static SystemInfo current();
};

// Only used for the fingerprint when the machine has no platform id.
struct DeviceInfo {
  std::string mac_address;
  std::string os_type;
  std::string host_name;
  std::string cpu_arch;
  std::string os_version;

  static DeviceInfo current();
};

// The system's own name, PRETTY_NAME of os-release ("Debian GNU/Linux 12 (bookworm)"); "Linux", as
// the file's format defaults it, when the file or the entry is missing or unreadable.
std::string pretty_os_name(std::optional<std::string_view> os_release_content);
// The value of `key` in os-release content, unquoted; nothing when absent, empty, badly quoted or
// not UTF-8.
std::optional<std::string> os_release_value(std::string_view content, std::string_view key);

// "macOS 14.5 Sonoma" for the product version "14.5"; "macOS" when there is no version. What the
// macOS build reports as its long version; Linux reports `pretty_os_name`.
std::string long_os_version(std::optional<std::string_view> product_version);

// The first usable entry of the user's preferred languages as a language tag ("zh_CN.UTF-8" gives
// "zh-CN"); "en-US" when none is usable.
std::string locale_from_preferred(const std::vector<std::string>& preferred);
// The same tag, or nothing when no entry is usable.
std::optional<std::string> first_language_tag(const std::vector<std::string>& preferred);
// The kernel's host name; "Unknown" when it cannot be read.
std::string host_name();
// The preferred languages named by the environment: LANGUAGE (a colon-separated list), then LC_ALL,
// LC_MESSAGES and LANG.
std::vector<std::string> preferred_languages(const std::function<const char*(const char*)>& getenv);

struct TimeZoneSources {
  std::optional<std::string> tz_variable;       // TZ
  std::optional<std::string> localtime_target;  // where /etc/localtime links to
  std::optional<std::string> etc_timezone;      // content of /etc/timezone
};
// The IANA name of the system time zone; "UTC" when no source names one. `zone_exists` tells
// whether a name is a zone of the time-zone database.
std::string timezone_name(const TimeZoneSources& sources,
                          const std::function<bool(std::string_view)>& zone_exists);

// The first link-layer address of six bytes that are not all zero, as "AA:BB:CC:DD:EE:FF"; empty when
// there is none.
std::string mac_address_from(const std::vector<std::vector<std::uint8_t>>& link_addresses);

// The platform id in the form macOS prints its platform UUID, from the content of /etc/machine-id.
std::optional<std::string> platform_uuid_from_machine_id(std::string_view content);

// What the fingerprint digests: the platform id, else "cpu_arch-os_type-host_name-mac_address".
std::string fingerprint_input(const std::optional<std::string>& platform_uuid, const DeviceInfo& device);

// 32 lowercase hexadecimal digits, computed on the first call and kept for the life of the process.
// Concurrent first callers wait for the one computation.
const std::string& device_fingerprint();

}  // namespace dk::utils
