#include "libs/assets/asset_table.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>

#include "libs/assets/builder.hpp"
#include "libs/assets/siphash.hpp"
#include "libs/assets/web_assets.hpp"

namespace dk::assets {
namespace {

using Files = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The keys of a full interface build, with made-up contents of varied sizes.
Files interface_like_files() {
  const char* keys[] = {"/index.html", "/favicon.ico", "/assets/index-PN142-Dd.js",
                        "/assets/index-Dp2_FfP1.css", "/assets/en-B3zbGOT7.js", "/assets/zh-iYig68o7.js",
                        "/assets/tw-BdYt_Qjf.js", "/assets/ja-BzSqWhoS.js", "/assets/default-DwbmK3_x.js",
                        "/assets/amber-minimal-B0mgVJ60.js", "/assets/amethyst-haze-BeFKfNuT.js",
                        "/assets/bubblegum-14FS4NAb.js", "/assets/claude-BJQABdNs.js",
                        "/assets/claymorphism-D-KlTpNQ.js", "/assets/elegant-luxury-BUqTadSO.js",
                        "/assets/nature-DcesiQiV.js"};
  Files files;
  std::mt19937 rng(7);
  for (const char* key : keys) {
    std::string text = std::string("// ") + key + "\n";
    const std::size_t lines = rng() % 400;
    for (std::size_t i = 0; i < lines; ++i) text += "export const v" + std::to_string(rng() % 1000) + " = 1;\n";
    files.emplace_back(key, bytes_of(text));
  }
  return files;
}

TEST(AssetTable, EveryKeyAnswersItsOwnBytesAndOthersNothing) {
  const Files files = interface_like_files();
  const auto owned = build_table(files);
  ASSERT_TRUE(owned);
  const AssetTable& table = owned->table();
  ASSERT_EQ(table.entries.size(), files.size());
  EXPECT_LE(table.displacements.size(), (files.size() + 4) / 5);
  for (const auto& [key, bytes] : files) {
    const auto got = table.get(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(*got, bytes) << key;
    EXPECT_LT(table.find(key)->data.size(), bytes.size() + 16) << key;
  }
  for (std::string_view absent : {"/INDEX.html", "/Index.html", "/assets/EN-B3zbGOT7.js", "index.html",
                                  "/index.html/", "/index.htm", "", "/", "/assets/"})
    EXPECT_FALSE(table.get(absent)) << absent;
}

TEST(AssetTable, ManyKeysEachGetTheirOwnSlotDeterministically) {
  std::vector<std::string> keys;
  for (int i = 0; i < 500; ++i) keys.push_back("/assets/chunk-" + std::to_string(i * 7919) + ".js");
  const auto layout = generate_phf(keys);
  ASSERT_TRUE(layout);
  EXPECT_EQ(std::set<std::uint32_t>(layout->slot_of.begin(), layout->slot_of.end()).size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const PhfHashes h = phf_hashes(layout->hash_key, keys[i]);
    const auto [d1, d2] = layout->displacements[h.g % layout->displacements.size()];
    EXPECT_EQ(phf_slot(h, d1, d2, keys.size()), layout->slot_of[i]);
  }
  const auto again = generate_phf(keys);
  EXPECT_EQ(again->hash_key, layout->hash_key);
  EXPECT_EQ(again->displacements, layout->displacements);

  EXPECT_FALSE(generate_phf({"/a", "/b", "/a"}));  // duplicate keys have no table
}

TEST(AssetTable, EmptyTableAnswersNothing) {
  const auto owned = build_table({});
  ASSERT_TRUE(owned);
  EXPECT_FALSE(owned->table().get("/index.html"));
  EXPECT_FALSE(AssetTable{}.get(""));
}

TEST(AssetTable, MalformedStreamAnswersNothingLikeAnAbsentKey) {
  Files files = interface_like_files();
  const std::string key = "/assets/en-B3zbGOT7.js";
  const auto owned = build_table(files);
  const std::vector<std::uint8_t> good(owned->table().find(key)->data.begin(),
                                       owned->table().find(key)->data.end());
  ASSERT_GT(good.size(), 8u);

  std::vector<std::uint8_t> flipped = good;
  for (std::size_t i = 2; i < flipped.size(); i += 3) flipped[i] ^= 0x5a;
  std::vector<std::uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0x00);
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases{
      {"bytes flipped", flipped}, {"truncated", truncated}, {"garbage after the end", trailing},
      {"empty", {}}};
  for (const auto& [name, stream] : cases) {
    ASSERT_TRUE(owned->set_stream(key, stream));
    EXPECT_FALSE(owned->table().get(key)) << name;
    EXPECT_TRUE(owned->table().get("/index.html")) << name;  // other entries are unaffected
  }
}

TEST(AssetTable, LargeStreamsCrossManyChunks) {
  std::string big;
  std::mt19937 rng(3);
  while (big.size() < 3'000'000) big += "line " + std::to_string(rng()) + "\n";
  const auto owned = build_table({{"/big.js", bytes_of(big)}}, 5);
  const auto got = owned->table().get("/big.js");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, bytes_of(big));
}

// The table compiled into the executable holds exactly the files of the web build it was made from.
TEST(WebAssets, CompiledTableMatchesTheWebBuildFolder) {
  namespace fs = std::filesystem;
  const AssetTable& table = web_assets();
  std::size_t count = 0;
  for (const auto& item : fs::recursive_directory_iterator(DK_WEB_DIST)) {
    if (!item.is_regular_file()) continue;
    ++count;
    const std::string key = "/" + fs::relative(item.path(), DK_WEB_DIST).generic_string();
    std::ifstream in(item.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    const auto got = table.get(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(*got, bytes) << key;
  }
  EXPECT_EQ(table.entries.size(), count);
  EXPECT_TRUE(table.get("/index.html"));
}

}  // namespace
}  // namespace dk::assets
