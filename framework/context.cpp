#include "framework/context.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include <fmt/format.h>

#include "framework/acl.hpp"

// A build may name a later version (the updates' end-to-end test builds the program it updates to).
#ifndef DK_APP_VERSION
#define DK_APP_VERSION 1, 4, 4
#endif

namespace dk::framework {

namespace {

constexpr unsigned kVersion[] = {DK_APP_VERSION};

std::atomic<const AssetSource*> g_assets{nullptr};

// A round badge in the interface's accent colour on a transparent ground.
std::array<std::uint8_t, 32 * 32 * 4> make_icon() {
  std::array<std::uint8_t, 32 * 32 * 4> px{};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      double d = std::hypot(x - 15.5, y - 15.5);
      double alpha = std::clamp(15.0 - d, 0.0, 1.0);
      auto* p = &px[static_cast<std::size_t>((y * 32 + x) * 4)];
      bool mic = std::abs(x - 15.5) < 3.5 && y > 8 && y < 21;
      p[0] = mic ? 255 : 0x4f;
      p[1] = mic ? 255 : 0x46;
      p[2] = mic ? 255 : 0xe5;
      p[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
    }
  }
  return px;
}

AppContext make_context() {
  AppContext c;
  c.product_name = "Dorrinkale";
  c.executable_name = "Dorrinkale";
  c.version = fmt::format("{}.{}.{}", kVersion[0], kVersion[1], kVersion[2]);
  c.identifier = "zid.avedozidiri";
  OJson settings;
  settings["deep-link"] = {{"desktop", {{"schemes", {"zoverurevar"}}}}};
  OJson updater;
  updater["active"] = true;
  updater["dialog"] = false;
  updater["endpoints"] = {update_host() +
                          "/api/updates/latest?target={{target}}&arch={{arch}}&current_version={{current_version}}"};
  updater["pubkey"] = update_pubkey();
  settings["updater"] = std::move(updater);
  c.plugin_settings = Json::parse(settings.dump());
  auto decl = Json::parse(CommandAuthority::builtin_declaration());
  c.asset_protocol_scope = decl.at("assetProtocolScope").get<std::vector<std::string>>();
  c.package.name = "Dorrinkale";
  c.package.version = c.version;
  c.package.major = kVersion[0];
  c.package.minor = kVersion[1];
  c.package.patch = kVersion[2];
  c.package.description =
      "Dorrinkale is a local AI voice input tool that supports real-time speech-to-text, audio/video file "
      "transcription, and AI-powered proofreading. Fully offline processing, privacy-safe. Available for macOS "
      "and Windows.";
  c.package.authors = "Avedo Zidiri";
  c.package.crate_name = "Dorrinkale";
  c.default_window_icon = make_icon();
  c.authority = &CommandAuthority::builtin();
  return c;
}

}  // namespace

void register_asset_source(const AssetSource* source) { g_assets.store(source, std::memory_order_release); }

const AssetSource* AppContext::assets() const { return g_assets.load(std::memory_order_acquire); }

const AppContext& builtin_context() {
  static const AppContext context = make_context();
  return context;
}

}  // namespace dk::framework
