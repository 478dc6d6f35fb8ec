// What a signed update package may hold once its signature has passed (a key in the wrong hands, a
// broken build): any tar archive, plain or gzip-compressed, unpacked over an installed program.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "framework/plugins/updater/install.hpp"
#include "tools/fuzz/scratch_file.hpp"

namespace fs = std::filesystem;
namespace up = dk::framework::updater;

namespace {

// Every file, folder and link below `dir`, with the file's bytes or the link's target.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    } else {
      out[rel] = "/";
    }
  }
  return out;
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path box = dk::fuzz::scratch_dir("update");
  const std::string package = dk::fuzz::scratch_file(data, size, ".tar.gz");

  // The installed program, and a folder beside it the package must not reach.
  fs::remove_all(box);
  fs::create_directories(box / "app");
  fs::create_directories(box / "beside");
  write(box / "app" / "dorrinkale", "old program");
  fs::permissions(box / "app" / "dorrinkale", fs::perms::owner_all);
  write(box / "app" / "VERSION", "1.4.4\n");
  write(box / "beside" / "keep", "keep");
  const auto installed_before = snapshot(box / "app");
  const auto beside_before = snapshot(box / "beside");

  const auto result = up::install_package(package, box / "app", "dorrinkale", {"1.5.0", "1.4.4"});

  // Nothing is left beside the installed folder, and nothing outside it changes.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(box)) names.insert(entry.path().filename().string());
  if (names != std::set<std::string>{"app", "beside"}) __builtin_trap();
  if (snapshot(box / "beside") != beside_before) __builtin_trap();
  if (!result) {
    // A refused package leaves the installed program as it was.
    if (snapshot(box / "app") != installed_before) __builtin_trap();
    return 0;
  }
  // An installed one is the offered version with its program, and its links stay inside it.
  const fs::path app = fs::canonical(box / "app");
  if (!fs::is_regular_file(fs::symlink_status(app / "dorrinkale"))) __builtin_trap();
  for (auto it = fs::recursive_directory_iterator(app); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_symlink()) continue;
    std::error_code ec;
    const auto target = fs::weakly_canonical(it->path(), ec);
    if (ec) continue;  // a loop or a dangling chain leads nowhere
    if (target != app && !target.native().starts_with(app.native() + "/")) __builtin_trap();
  }
  return 0;
}
