// Building an asset table: Brotli compression of each file and the search for a perfect hash that
// gives every key its own slot. Used by the asset packer at build time and by tests; the program
// itself never links it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "libs/assets/asset_table.hpp"

namespace dk::assets {

struct PhfLayout {
  std::uint64_t hash_key = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> displacements;
  std::vector<std::uint32_t> slot_of;  // slot of each input key, by input index
};

// Deterministic: the same keys always give the same layout. Nothing when the keys are not
// distinct. An empty key list gives an empty layout.
std::optional<PhfLayout> generate_phf(const std::vector<std::string>& keys);

std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> bytes, int quality = 11,
                                          int window_bits = 22);

// An asset table that owns its storage; `table()` views it.
class OwnedTable {
 public:
  struct File {
    std::string key;
    std::vector<std::uint8_t> compressed;
  };
  OwnedTable(PhfLayout layout, std::vector<File> slots);
  OwnedTable(const OwnedTable&) = delete;
  OwnedTable& operator=(const OwnedTable&) = delete;

  const AssetTable& table() const { return table_; }
  const std::vector<File>& slots() const { return slots_; }
  std::uint64_t hash_key() const { return layout_.hash_key; }
  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& displacements() const {
    return layout_.displacements;
  }
  // For tests: replaces the stored stream of `key`; false when the key is absent.
  bool set_stream(std::string_view key, std::vector<std::uint8_t> stream);

 private:
  void rebuild_view();
  PhfLayout layout_;
  std::vector<File> slots_;
  std::vector<AssetEntry> entries_;
  AssetTable table_;
};

// Compresses every file and lays the table out; nothing when two files share a key.
std::unique_ptr<OwnedTable> build_table(
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& files, int quality = 11);

}  // namespace dk::assets
