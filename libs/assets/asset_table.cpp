#include "libs/assets/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "libs/assets/siphash.hpp"

namespace dk::assets {

const AssetEntry* AssetTable::find(std::string_view key) const {
  if (entries.empty() || displacements.empty()) return nullptr;
  const PhfHashes h = phf_hashes(hash_key, key);
  const auto& [d1, d2] = displacements[h.g % displacements.size()];
  const AssetEntry& entry = entries[phf_slot(h, d1, d2, static_cast<std::uint32_t>(entries.size()))];
  return entry.key == key ? &entry : nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry) return std::nullopt;
  return brotli_decompress(entry->data);
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
  constexpr std::size_t kChunk = 4096;
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(std::max(stream.size(), kChunk));
  std::size_t used = 0;
  const std::uint8_t* next_in = stream.data();
  std::size_t in_left = 0;
  std::size_t offered = 0;  // input handed to the decoder so far, fed in chunks of kChunk
  for (;;) {
    if (in_left == 0 && offered < stream.size()) {
      in_left = std::min(kChunk, stream.size() - offered);
      offered += in_left;
    }
    // Decode straight into the buffer's spare room, at most one chunk at a time.
    if (out.size() < used + kChunk) out.resize(std::max(out.capacity(), used + kChunk));
    std::size_t out_left = std::min(kChunk, out.size() - used);
    std::uint8_t* next_out = out.data() + used;
    const std::size_t before = out_left;
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(decoder.get(), &in_left, &next_in, &out_left, &next_out, nullptr);
    used += before - out_left;
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the data is not one stream.
        if (in_left != 0 || offered != stream.size()) return std::nullopt;
        out.resize(used);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (offered == stream.size()) return std::nullopt;  // truncated
        break;
      default:
        return std::nullopt;
    }
  }
}

}  // namespace dk::assets
