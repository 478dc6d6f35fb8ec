// The built-in application context: identity, plugin settings, asset-protocol scope, package
// information, the default window icon and the command authority. Built once from constants (and the
// build settings DK_UPDATE_HOST and DK_UPDATE_PUBKEY); nothing in it changes while the program runs.
//
// Thread safety: `builtin_context()` is safe from any thread; the record is immutable.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.hpp"

namespace dk::framework {

class CommandAuthority;

struct PackageInfo {
  std::string name;
  std::string version;
  unsigned major = 0, minor = 0, patch = 0;
  std::string description;
  std::string authors;
  std::string crate_name;
};

// The embedded web interface. The asset layer supplies the table; `get` answers the uncompressed
// bytes of a key ("/index.html") or false.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  virtual bool get(std::string_view key, std::vector<std::uint8_t>& out) const = 0;
};

// The asset layer registers its table once at start-up, before the application is built; the source
// must live until the process ends.
void register_asset_source(const AssetSource* source);

struct AppContext {
  std::string product_name;
  std::string executable_name;
  std::string version;
  std::string identifier;
  // Settings handed to plugins by name ("deep-link", "updater").
  Json plugin_settings;
  // The 50 glob patterns of files the asset protocol may serve ("$AUDIO/*", "$AUDIO/**", ...).
  std::vector<std::string> asset_protocol_scope;
  PackageInfo package;
  // 32×32 RGBA, rows top to bottom.
  std::array<std::uint8_t, 32 * 32 * 4> default_window_icon{};
  const CommandAuthority* authority = nullptr;
  // The registered asset table; null when none is.
  const AssetSource* assets() const;
};

const AppContext& builtin_context();

// Build settings.
std::string update_host();     // e.g. "https://updates.example"
std::string update_pubkey();   // Base64 minisign public key
std::string update_ca_file();  // certificates trusted for updates in place of the system's; "" for those
std::string default_secret();  // pass phrase of the string encryption (never log it)

}  // namespace dk::framework
