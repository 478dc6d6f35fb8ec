// The web interface's files, compressed into the executable: a minimal perfect hash (compress,
// hash, displace over SipHash-1-3) from a file's path to one Brotli stream of its bytes.
//
// Tables are generated at build time by the asset packer (tools/asset_packer) and are read-only at
// run time. Thread safety: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace dk::assets {

struct AssetEntry {
  std::string_view key;                  // the file's path from the site root, beginning with "/"
  std::span<const std::uint8_t> data;    // one Brotli stream
};

struct AssetTable {
  std::span<const std::pair<std::uint32_t, std::uint32_t>> displacements;
  std::span<const AssetEntry> entries;   // in hash-slot order
  std::uint64_t hash_key = 0;            // second SipHash key; the first is 0

  // The entry stored under exactly `key`, or null. Constant time, no allocation, one comparison.
  const AssetEntry* find(std::string_view key) const;
  // The uncompressed bytes of `key`; nothing when the key is absent or its stream is malformed.
  // Every call decompresses again.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
};

// Decompresses one Brotli stream; nothing when it is malformed or truncated.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream);

}  // namespace dk::assets
