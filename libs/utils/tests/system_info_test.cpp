#include "libs/utils/system_info.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <regex>
#include <thread>

namespace dk::utils {
namespace {

TEST(SystemInfo, LongVersionTextFollowsTheReleaseTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"15.1", "macOS 15.1 Sequoia"},
      {"14.2.1", "macOS 14.2.1 Sonoma"},
      {"11.7", "macOS 11.7 Big Sur"},
      {"10.16", "macOS 10.16 Big Sur"},
      {"10.15.7", "macOS 10.15.7 Catalina"},
      {"10.11.6", "OS X 10.11.6 El Capitan"},
      {"10.10.5", "OS X 10.10.5 Yosemite"},
      {"10.9.5", "OS X 10.9.5 Mavericks"},
      {"10.1.5", "Mac OS X 10.1.5 Puma"},
      {"10.0", "Mac OS X 10.0 Cheetah"},
      {"26.0", "macOS 26.0"},
      {"", "macOS "},
  };
  for (const auto& [version, text] : cases) EXPECT_EQ(long_os_version(version), text);
  EXPECT_EQ(long_os_version(std::nullopt), "macOS");
  EXPECT_EQ(long_os_version("14\xff"), "macOS");
}

TEST(SystemInfo, LinuxNamesItselfWithPrettyNameOfOsRelease) {
  const std::pair<std::optional<std::string_view>, const char*> cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Fedora Linux 40 (Workstation Edition)'", "Fedora Linux 40 (Workstation Edition)"},
      {"PRETTY_NAME=Arch\n", "Arch"},
      {"PRETTY_NAME=\"Say \\\"hi\\\"\"", "Say \"hi\""},  // escapes inside double quotes
      {"OLD_PRETTY_NAME=\"x\"\nPRETTY_NAMES=y\n", "Linux"},      // only the key itself counts
      {"NAME=Debian\nVERSION_ID=12\n", "Linux"},                   // missing: the format's default
      {"PRETTY_NAME=\"Debian 12\n", "Linux"},                       // unterminated quote
      {"PRETTY_NAME=\"\"", "Linux"},                                 // empty
      {"PRETTY_NAME=\"Deb\xff\"", "Linux"},                         // not UTF-8
      {"", "Linux"},
      {std::nullopt, "Linux"},                                     // no os-release at all
  };
  for (const auto& [content, name] : cases) EXPECT_EQ(pretty_os_name(content), name) << content.value_or("(none)");
  EXPECT_EQ(os_release_value("VERSION_ID=\"12\"\n", "VERSION_ID"), "12");
}

TEST(SystemInfo, LocaleIsTheFirstUsablePreferredLanguage) {
  EXPECT_EQ(locale_from_preferred({}), "en-US");
  EXPECT_EQ(locale_from_preferred({"", "C.UTF-8", "POSIX"}), "en-US");
  EXPECT_EQ(locale_from_preferred({"zh_CN.UTF-8"}), "zh-CN");
  EXPECT_EQ(locale_from_preferred({"C", "de_DE@euro", "fr_FR"}), "de-DE");
  EXPECT_EQ(locale_from_preferred({"ja"}), "ja");

  const std::map<std::string, std::string> env = {
      {"LANGUAGE", "pt_BR:pt"}, {"LC_ALL", "en_GB.UTF-8"}, {"LANG", "C"}};
  auto getenv = [&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  EXPECT_EQ(preferred_languages(getenv), (std::vector<std::string>{"pt_BR", "pt", "en_GB.UTF-8", "C"}));
}

TEST(SystemInfo, TimeZoneFromTheFirstSourceThatNamesAZone) {
  auto known = [](std::string_view name) {
    return name == "Asia/Shanghai" || name == "Europe/Berlin" || name == "America/New_York";
  };
  auto zone = [&](TimeZoneSources s) { return timezone_name(s, known); };
  EXPECT_EQ(zone({}), "UTC");
  EXPECT_EQ(zone({":Europe/Berlin", "/usr/share/zoneinfo/Asia/Shanghai", std::nullopt}), "Europe/Berlin");
  EXPECT_EQ(zone({"CET-1CEST", "../usr/share/zoneinfo/Asia/Shanghai", std::nullopt}), "Asia/Shanghai");
  EXPECT_EQ(zone({std::nullopt, "/etc/not-a-zone", "America/New_York\n"}), "America/New_York");
  EXPECT_EQ(zone({"", std::nullopt, "garbage\n"}), "UTC");
}

TEST(SystemInfo, FingerprintInputPrefersThePlatformId) {
  EXPECT_EQ(platform_uuid_from_machine_id("0123456789abcdef0123456789ABCDEF\n"),
            "01234567-89AB-CDEF-0123-456789ABCDEF");
  EXPECT_EQ(platform_uuid_from_machine_id(""), std::nullopt);
  EXPECT_EQ(platform_uuid_from_machine_id("uninitialized\n"), std::nullopt);

  DeviceInfo device{.mac_address = "", .os_type = "Linux", .host_name = "box", .cpu_arch = "x86_64", .os_version = "12"};
  EXPECT_EQ(fingerprint_input(std::nullopt, device), "x86_64-Linux-box-");
  device.mac_address = mac_address_from({{0, 0, 0, 0, 0, 0}, {1, 2}, {0x02, 0x42, 0xac, 0x11, 0x00, 0x0a}});
  EXPECT_EQ(device.mac_address, "02:42:AC:11:00:0A");
  EXPECT_EQ(fingerprint_input(std::nullopt, device), "x86_64-Linux-box-02:42:AC:11:00:0A");
  EXPECT_EQ(fingerprint_input("UUID", device), "UUID");
}

TEST(SystemInfo, FingerprintIsComputedOnceForAllThreads) {
  std::vector<const std::string*> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &device_fingerprint(); });
  for (auto& t : threads) t.join();
  for (const auto* value : seen) EXPECT_EQ(value, seen.front());
  EXPECT_TRUE(std::regex_match(*seen.front(), std::regex("[0-9a-f]{32}")));
}

TEST(SystemInfo, SnapshotReportsMacosToTheInterface) {
  const SystemInfo info = SystemInfo::current();
  EXPECT_EQ(info.platform, "macos");
  EXPECT_EQ(info.target_arch, "x64");
  // The platform stays macOS for the interface, but the version names this machine's own system.
  std::ifstream file("/etc/os-release");
  std::ostringstream content;
  content << file.rdbuf();
  EXPECT_EQ(info.os_version, pretty_os_name(file ? std::optional<std::string_view>(content.str()) : std::nullopt));
  EXPECT_EQ(info.os_version.rfind("macOS", 0), std::string::npos);
  EXPECT_FALSE(info.host_name.empty());
  EXPECT_FALSE(info.os_timezone.empty());
}

}  // namespace
}  // namespace dk::utils
