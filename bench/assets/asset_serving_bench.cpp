// Cost of serving the largest asset of a page (lookup, fallbacks, decompression into a new buffer,
// content type, handing the bytes over as the web engine's input stream) against Brotli
// decompression of the same bytes alone into a buffer of the known size. Target: under 1.2 x.
//
// Runs on a synthetic interface bundle of the real main script's size (1,110,657 bytes, text of a
// bundled script) and on the largest asset of the table compiled into the program.
#include <brotli/decode.h>
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "libs/assets/builder.hpp"
#include "libs/assets/serve.hpp"
#include "libs/assets/web_assets.hpp"
#include "libs/tracing-config/log.hpp"

using Clock = std::chrono::steady_clock;

namespace {

// The best of seven rounds, so that a busy machine disturbs the figures less.
template <class F>
double per_call_us(int n, F&& f) {
  for (int i = 0; i < std::max(1, n / 5); ++i) f();
  double best = 1e300;
  for (int round = 0; round < 7; ++round) {
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) f();
    best = std::min(best, std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n);
  }
  return best;
}

std::vector<std::uint8_t> script_like(std::size_t size) {
  static const char* words[] = {"const ", "function ", "return ", "await ", "invoke(", "'plugin:listener|", "=> {",
                                "}", "\n", "  ", "this.", "state", "config", "segments", "useI18n", "toast",
                                ".value", ", ", ";", "export default {", "import { ref } from 'vue';"};
  std::mt19937 rng(11);
  std::string text;
  while (text.size() < size) {
    text += words[rng() % (sizeof(words) / sizeof(*words))];
    if (rng() % 7 == 0) text += std::to_string(rng() % 100000);
  }
  text.resize(size);
  return {text.begin(), text.end()};
}

void measure(const char* what, const dk::assets::AssetTable& table, const std::string& key, int n) {
  const dk::assets::AssetEntry* entry = table.find(key);
  if (!entry) {
    std::printf("%s: %s missing\n", what, key.c_str());
    return;
  }
  const std::size_t size = table.get(key)->size();
  std::vector<std::uint8_t> out(size);
  const double alone = per_call_us(n, [&] {
    std::size_t decoded = out.size();
    BrotliDecoderDecompress(entry->data.size(), entry->data.data(), &decoded, out.data());
  });
  const double served = per_call_us(n, [&] {
    auto result = dk::assets::serve_page(table, key);
    // The hand-over of the scheme handler: the buffer becomes the stream the engine reads.
    auto* bytes = new std::vector<std::uint8_t>(std::move(result.response->bytes));
    GBytes* gbytes = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
    g_object_unref(stream);
    g_bytes_unref(gbytes);
  });
  std::printf("%-34s %9zu -> %9zu bytes  brotli alone %9.1f us  served %9.1f us  ratio %.3fx (target < 1.2x)\n",
              what, entry->data.size(), size, alone, served, served / alone);
}

}  // namespace

int main() {
  dk::log::Filter quiet;
  dk::log::Filter::parse("error", quiet);
  dk::log::install_for_testing(quiet, false, [](std::string_view) {});

  const std::string key = "/assets/index-PN142-Dd.js";
  const auto table = dk::assets::build_table(
      {{"/index.html", {'<', 'p', '>'}}, {key, script_like(1'110'657)}, {"/favicon.ico", std::vector<std::uint8_t>(4286, 7)}});
  measure("synthetic main script", table->table(), key, 40);

  const dk::assets::AssetTable& web = dk::assets::web_assets();
  std::string largest;
  std::size_t largest_size = 0;
  for (const auto& e : web.entries) {
    const std::size_t s = web.get(e.key)->size();
    if (s > largest_size) {
      largest_size = s;
      largest = std::string(e.key);
    }
  }
  measure(("compiled-in " + largest).c_str(), web, largest, 2000);
  return 0;
}
