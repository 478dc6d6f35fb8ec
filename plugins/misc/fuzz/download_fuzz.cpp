// What a download makes of the server's answer (status, length, chunked or cut-short bodies,
// redirects): the progress it reports and the file it leaves.
//
// Input: one byte that says where the answer is split into two writes, then the raw answer.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "plugins/misc/download.hpp"
#include "tools/fuzz/raw_server.hpp"
#include "tools/fuzz/scratch_file.hpp"

namespace fs = std::filesystem;

namespace {

struct Fixture {
  Fixture() {
    server.take_all_requests();
    data_dir = dk::fuzz::scratch_dir("download");
    target = (data_dir / "models" / "model.bin").string();
  }
  dk::fuzz::RawServer server;
  fs::path data_dir;
  std::string target;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture f;
  static const dk::http::Timeouts timeouts{std::chrono::seconds(5), std::chrono::seconds(5),
                                           std::chrono::seconds(10)};
  f.server.set_from(data, size);
  std::error_code ec;
  fs::remove(f.target, ec);

  std::vector<dk::misc::DownloadProgress> sent;
  const auto result = dk::misc::download_file(f.server.url("/model.bin"), f.target, f.data_dir, {},
                                              [&](const dk::misc::DownloadProgress& p) { sent.push_back(p); },
                                              timeouts);
  // Whatever happened, no temporary file stays behind.
  if (fs::exists(f.target + ".temp")) __builtin_trap();
  if (!result) {
    if (fs::exists(f.target)) __builtin_trap();
    return 0;
  }
  // A finished download announced its start and its end, counted every byte it wrote, and never
  // counted back.
  const auto written = fs::file_size(f.target, ec);
  if (ec || sent.size() < 2 || sent.front().downloaded != 0 || sent.front().progress != 0) __builtin_trap();
  if (sent.back().progress != 100 || sent.back().downloaded != written) __builtin_trap();
  for (std::size_t i = 1; i < sent.size(); ++i) {
    if (sent[i].downloaded < sent[i - 1].downloaded || sent[i].total != sent.front().total) __builtin_trap();
  }
  return 0;
}
