// Local files through the asset protocol in the program's WebKitGTK host (ui/contract/media.js):
// byte ranges, the scope, and a media element that plays and seeks a file of our scheme.
// Needs a display: run through with_xvfb.sh.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "framework/asset_protocol.hpp"
#include "framework/context.hpp"
#include "framework/tests/contract_page.hpp"

namespace dk::contract {
const assets::AssetTable& media_assets();
}

namespace dk::framework {
namespace {

namespace stdfs = std::filesystem;

// A mono 16-bit WAV file of a 440 Hz tone.
void write_tone(const stdfs::path& path, int seconds) {
  const std::uint32_t rate = 16000, samples = rate * static_cast<std::uint32_t>(seconds), data = samples * 2;
  std::ofstream out(path, std::ios::binary);
  const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out << "RIFF";
  u32(36 + data);
  out << "WAVEfmt ";
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  out << "data";
  u32(data);
  for (std::uint32_t i = 0; i < samples; ++i)
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate))));
}

TEST(MediaContract, AssetProtocolServesRangesAndPlaysMedia) {
  if (!contract::ContractPage::have_display()) GTEST_SKIP() << "no display";
  const auto root = stdfs::temp_directory_path() / ("dk-media-contract-" + std::to_string(::getpid()));
  stdfs::remove_all(root);
  const BaseDirs dirs = BaseDirs::under(root, "zid.avedozidiri");
  stdfs::create_directories(dirs.app_data() / "recordings");
  stdfs::create_directories(root / "outside");
  const stdfs::path wav = dirs.app_data() / "recordings" / "tone one.wav";
  write_tone(wav, 8);
  std::ofstream(root / "outside" / "secret.wav") << "secret";
  const auto size = stdfs::file_size(wav);

  GtkPlatform::Options options;
  options.assets = &contract::media_assets();
  options.asset_file_allowed = asset_protocol::scope_check(builtin_context().asset_protocol_scope, dirs);
  contract::ContractPage page(options);
  page.contract().cmd("files", [&](Invocation&) -> Reply {
    return OJson{{"wav", wav.string()}, {"outside", (root / "outside" / "secret.wav").string()}, {"size", size}};
  });
  const Json results = page.run(AppBuilder().paths(dirs));
  stdfs::remove_all(root);

  ASSERT_FALSE(results.is_null()) << "the page never reported";
  ASSERT_FALSE(results.contains("crashed")) << results.dump();
  EXPECT_EQ(results["whole"], (Json{{"status", 200}, {"type", "audio/wav"}, {"bytes", size}}));
  EXPECT_EQ(results["range"], (Json{{"status", 206}, {"range", "bytes 44-143/" + std::to_string(size)}, {"bytes", 100},
                                    {"first", 0}}));
  EXPECT_EQ(results["tail"], (Json{{"status", 206},
                                   {"range", "bytes " + std::to_string(size - 10) + "-" + std::to_string(size - 1) + "/" +
                                                 std::to_string(size)},
                                   {"bytes", 10}}));
  EXPECT_EQ(results["outside"], 403);
  EXPECT_EQ(results["play"]["duration"], 8.0) << results.dump();
  EXPECT_GE(results["play"]["afterSeek"].get<double>(), 3.4) << results.dump();
  // WebKitGTK plays no custom scheme: the element loads the media server's address of the file,
  // while the page keeps reading the address it set.
  EXPECT_EQ(results["play"]["src"], "http") << results.dump();
  EXPECT_EQ(results["play"]["readBack"], true) << results.dump();
}

}  // namespace
}  // namespace dk::framework
