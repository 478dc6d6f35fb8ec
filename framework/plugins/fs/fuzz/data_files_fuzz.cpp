// The interface's data files as the native side handles them: written whole through the fs plugin
// with the options the page sends in a header, and read back; and the window geometry file.
//
// Input: the options header, a newline, then the file's bytes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/plugins/fs/fs.hpp"
#include "framework/plugins/path/path.hpp"
#include "framework/plugins/resources/resources.hpp"
#include "framework/window_state.hpp"
#include "tools/fuzz/scratch_file.hpp"

using namespace dk::framework;

namespace {

struct Fixture {
  Fixture() {
    root = dk::fuzz::scratch_dir("fs");
    dirs = BaseDirs::under(root, "zid.avedozidiri");
    std::filesystem::create_directories(dirs.app_data());
    file = (dirs.app_data() / "dk_recordings.json").string();
    app = AppBuilder().paths(dirs).plugin(fs::init()).plugin(resources::init()).build();
  }
  std::filesystem::path root;
  BaseDirs dirs;
  std::string file;
  std::shared_ptr<App> app;
};

std::string percent_encoded(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture f;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto newline = text.find('\n');
  const std::string options(text.substr(0, newline));
  const std::string_view content = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

  std::error_code ec;
  std::filesystem::remove(f.file, ec);
  InvokeRequest write = InvokeRequest::of("plugin:fs|write_text_file");
  write.bytes = std::vector<std::uint8_t>(content.begin(), content.end());
  write.headers = {{"path", percent_encoded(f.file)}, {"options", options}};
  if (f.app->invoke_sync(std::move(write)).is_ok()) {
    // What was written whole reads back byte for byte.
    const Reply read = f.app->invoke_sync(InvokeRequest::of("plugin:fs|read_text_file", Json{{"path", f.file}}));
    if (!read.is_ok() || !read.is_bytes()) __builtin_trap();
    if (std::string_view(reinterpret_cast<const char*>(read.data().data()), read.data().size()) != content)
      __builtin_trap();
  }

  const auto table = WindowStateStore::from_json(std::string(content));
  if (WindowStateStore::from_json(WindowStateStore::to_json(table)).size() != table.size()) __builtin_trap();

  return 0;
}
