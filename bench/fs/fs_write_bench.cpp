// write_text_file of a 1 MB JSON text from a page of the program's WebKitGTK host, timed in the
// page from the call to its answer, against the same bytes written to a new file, flushed and
// renamed over a file beside it by plain code in this process, once after each of the page's
// writes; and the time of a small exists call.
// Prints both medians and their ratio (target: under 3x) and the exists median (target: under
// 1 ms). Needs a display: run through bench/fs/run.sh.
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "framework/plugins/fs/fs.hpp"
#include "framework/plugins/path/path.hpp"
#include "framework/plugins/resources/resources.hpp"
#include "framework/tests/contract_page.hpp"

namespace dk::contract {
const assets::AssetTable& fs_bench_assets();
}

namespace {

using namespace dk::framework;
namespace stdfs = std::filesystem;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

// The same work as the plugin's write, without the page, the message and the checks: the bytes to
// a new file, flushed, renamed over the target. Milliseconds.
double plain_write(const stdfs::path& target, const std::string& bytes) {
  const auto temp = target.parent_path() / ".plain.tmp";
  const auto t0 = std::chrono::steady_clock::now();
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0 ||
      ::close(fd) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
    std::perror("plain write");
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  if (!dk::contract::ContractPage::have_display()) {
    std::fprintf(stderr, "no display (run through bench/fs/run.sh)\n");
    return 77;
  }
  char tmpl[] = "/tmp/dk-fs-bench-XXXXXX";
  const stdfs::path root = ::mkdtemp(tmpl);
  const BaseDirs dirs = BaseDirs::under(root, "zid.avedozidiri");
  stdfs::create_directories(dirs.app_data());

  GtkPlatform::Options options;
  options.assets = &dk::contract::fs_bench_assets();
  dk::contract::ContractPage page(options);
  const auto target = dirs.app_data() / "dk_recordings.json";
  std::string bytes;  // what the page wrote, read once
  page.contract().cmd("plain", [&](Invocation&) -> Reply {
    if (bytes.empty()) {
      std::stringstream written;
      written << std::ifstream(target, std::ios::binary).rdbuf();
      bytes = written.str();
    }
    return plain_write(dirs.app_data() / "dk_recordings.plain.json", bytes);
  });
  const Json results = page.run(AppBuilder().paths(dirs).plugin(path::init()).plugin(resources::init()).plugin(fs::init()),
                                {}, std::chrono::seconds(120));
  if (results.is_null() || results.contains("crashed")) {
    std::fprintf(stderr, "the page did not finish: %s\n", results.dump().c_str());
    stdfs::remove_all(root);
    return 1;
  }
  struct statfs sf {};
  ::statfs(root.c_str(), &sf);
  const double page_ms = median(results["writes"].get<std::vector<double>>());
  const auto plain = results["plain"].get<std::vector<double>>();
  const double plain_ms = median(plain);
  const double exists_ms = median(results["checks"].get<std::vector<double>>());
  std::printf("folder %s (file system 0x%lx), %zu bytes (page says %d)\n", root.c_str(),
              static_cast<unsigned long>(sf.f_type), bytes.size(), results["bytes"].get<int>());
  std::printf("write_text_file from the page, median of %zu: %8.3f ms\n", results["writes"].size(), page_ms);
  std::printf("plain write, fsync, rename, median of %zu:     %8.3f ms\n", plain.size(), plain_ms);
  std::printf("ratio: %.2fx (target: under 3x)\n", page_ms / plain_ms);
  std::printf("exists from the page, median per call:  %8.3f ms (target: under 1 ms)\n", exists_ms);
  std::printf("join from the page (no disk), per call:  %8.3f ms\n", median(results["joins"].get<std::vector<double>>()));
  stdfs::remove_all(root);
  return 0;
}
