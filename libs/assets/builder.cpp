#include "libs/assets/builder.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <set>

#include "libs/assets/siphash.hpp"

namespace dk::assets {
namespace {

constexpr std::size_t kLambda = 5;  // average keys per displacement bucket

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::optional<PhfLayout> try_layout(const std::vector<std::string>& keys, std::uint64_t hash_key) {
  const std::size_t n = keys.size();
  const std::size_t bucket_count = (n + kLambda - 1) / kLambda;
  std::vector<PhfHashes> hashes;
  hashes.reserve(n);
  for (const auto& key : keys) hashes.push_back(phf_hashes(hash_key, key));

  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % bucket_count].push_back(i);
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  PhfLayout layout;
  layout.hash_key = hash_key;
  layout.displacements.assign(bucket_count, {0, 0});
  layout.slot_of.assign(n, 0);
  std::vector<bool> taken(n, false);
  std::vector<std::uint32_t> tried;
  const auto size = static_cast<std::uint32_t>(n);
  for (std::size_t b : order) {
    const auto& bucket = buckets[b];
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < size && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < size && !placed; ++d2) {
        tried.clear();
        bool ok = true;
        for (std::size_t key : bucket) {
          const std::uint32_t slot = phf_slot(hashes[key], d1, d2, size);
          if (taken[slot] || std::find(tried.begin(), tried.end(), slot) != tried.end()) {
            ok = false;
            break;
          }
          tried.push_back(slot);
        }
        if (!ok) continue;
        for (std::size_t k = 0; k < bucket.size(); ++k) {
          taken[tried[k]] = true;
          layout.slot_of[bucket[k]] = tried[k];
        }
        layout.displacements[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return layout;
}

}  // namespace

std::optional<PhfLayout> generate_phf(const std::vector<std::string>& keys) {
  if (std::set<std::string>(keys.begin(), keys.end()).size() != keys.size()) return std::nullopt;
  if (keys.empty()) return PhfLayout{};
  std::uint64_t seed = 0x646f7272696e6b61ULL;
  for (;;) {
    if (auto layout = try_layout(keys, splitmix64(seed))) return layout;
  }
}

std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> bytes, int quality,
                                          int window_bits) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, window_bits, BROTLI_MODE_GENERIC, bytes.size(), bytes.data(),
                             &size, out.data()))
    return {};
  out.resize(size);
  return out;
}

OwnedTable::OwnedTable(PhfLayout layout, std::vector<File> slots)
    : layout_(std::move(layout)), slots_(std::move(slots)) {
  rebuild_view();
}

void OwnedTable::rebuild_view() {
  entries_.clear();
  for (const auto& file : slots_) entries_.push_back({file.key, file.compressed});
  table_ = AssetTable{layout_.displacements, entries_, layout_.hash_key};
}

bool OwnedTable::set_stream(std::string_view key, std::vector<std::uint8_t> stream) {
  auto it = std::find_if(slots_.begin(), slots_.end(), [&](const File& f) { return f.key == key; });
  if (it == slots_.end()) return false;
  it->compressed = std::move(stream);
  rebuild_view();
  return true;
}

std::unique_ptr<OwnedTable> build_table(
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& files, int quality) {
  std::vector<std::string> keys;
  for (const auto& [key, bytes] : files) keys.push_back(key);
  auto layout = generate_phf(keys);
  if (!layout) return nullptr;
  std::vector<OwnedTable::File> slots(files.size());
  for (std::size_t i = 0; i < files.size(); ++i)
    slots[layout->slot_of[i]] = {files[i].first, brotli_compress(files[i].second, quality)};
  return std::make_unique<OwnedTable>(std::move(*layout), std::move(slots));
}

}  // namespace dk::assets
