// What an update server answers, and the values the check compares and reports.
//
// The answer is a JSON object: "version" (a semantic version, a leading "v" allowed), "notes"
// (optional text), "pub_date" (optional RFC 3339 time), and either "url" and "signature" at the top
// level, or a "platforms" object whose member named after the target ("linux-x86_64") holds them.
//
// Thread safety: pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.hpp"
#include "framework/plugins/updater/error.hpp"

namespace dk::framework::updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; build metadata is dropped
};

// "1.4.4", "v2.0.0-beta.1", "1.0.0+build.5"; empty when the text is not a semantic version.
std::optional<Version> parse_version(std::string_view text);
// Precedence of semantic versions: true when `a` is strictly newer than `b` (build metadata does not
// count, a pre-release is older than its release).
bool newer(const Version& a, const Version& b);

// "2024-05-01T10:00:00Z" as the page receives it: RFC 3339 with an upper-case "T" and "Z", trailing
// zeros of the fraction dropped; empty when the text is not an RFC 3339 time.
std::optional<std::string> normalise_date(std::string_view text);

// The operating system and processor names of update requests and targets.
inline constexpr std::string_view kTarget = "linux";
std::string_view build_arch();  // "x86_64", "aarch64", ...

// An endpoint with "{{target}}", "{{arch}}" and "{{current_version}}" filled in (also in their
// percent-encoded form, as a path may carry them); "+" of a version is percent-encoded.
std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version);

struct Package {
  std::string url;
  std::string signature;  // Base64 of the minisign signature file
};

struct Release {
  std::string version;  // as the server wrote it, without a leading "v"
  Version parsed;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // normalised
  // Empty when "platforms" has no member for the platform asked for.
  std::optional<Package> package;
  OJson raw;  // the whole answer, members in the server's order
};

// Reads the answer; `platform` is the member of "platforms" to take ("linux-x86_64").
Result<Release> read_release(std::string_view body, std::string_view platform);

}  // namespace dk::framework::updater
