// Arguments a page may send to the commands of the file, opener, web-request, misc, listener and
// transcriber plugins, through the permission check and each command to its answer, in a sandbox:
// every folder of the program in a scratch tree, the desktop opener a no-op, no sound server, and
// every web request answered by a local server (its proxy too, so no address leaves this machine).
//
// Input: "<plugin>|<command>", a newline, then the arguments as JSON.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/json.hpp"
#include "framework/plugins/fs/fs.hpp"
#include "framework/plugins/http/http.hpp"
#include "framework/plugins/opener/opener.hpp"
#include "framework/plugins/resources/resources.hpp"
#include "plugins/listener/listener.hpp"
#include "plugins/misc/misc.hpp"
#include "plugins/transcriber/transcriber.hpp"
#include "tools/fuzz/raw_server.hpp"
#include "tools/fuzz/scratch_file.hpp"

using namespace dk::framework;
namespace sfs = std::filesystem;

namespace {

class QuietHost : public WindowHost {
 public:
  void run_callback(const std::string&, std::uint32_t, const OJson&, CallbackKind) override {}
  bool has_window(const std::string& label) const override { return label == "main" || label == "indicator"; }
};

void write(const sfs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

struct Fixture {
  Fixture() {
    box = dk::fuzz::scratch_dir("commands");
    // The desktop opener and nothing else on the search path.
    sfs::create_directories(box / "bin");
    write(box / "bin" / "xdg-open", "#!/bin/sh\nexit 0\n");
    sfs::permissions(box / "bin" / "xdg-open", sfs::perms::owner_all);
    ::setenv("PATH", (box / "bin").c_str(), 1);
    ::setenv("HOME", (box / "root" / "home").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (box / "no-bus").string()).c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + (box / "no-pulse").string()).c_str(), 1);
    ::unsetenv("DISPLAY");
    server.take_all_requests();
    server.set("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 20);
    // A file outside every scope, which no command may change.
    sfs::create_directories(box / "outside");
    write(box / "outside" / "keep", "keep");

    const BaseDirs dirs = BaseDirs::under(box / "root", "zid.avedozidiri");
    sfs::create_directories(dirs.app_data() / "models");
    write(dirs.app_data() / "dk_config.json", "{}");
    write(dirs.app_data() / "models" / "model.gguf", "GGUF");
    app = AppBuilder()
              .host(std::make_unique<QuietHost>())
              .paths(dirs)
              .plugin(resources::init())
              .plugin(dk::listener::init())
              .plugin(dk::misc::init())
              .plugin(dk::transcriber::init())
              .plugin(dk::framework::fs::init())
              .plugin(opener::init())
              .plugin(http::init())
              .build();
  }
  sfs::path box;
  dk::fuzz::RawServer server;
  std::shared_ptr<App> app;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture f;
  static const std::set<std::string_view> plugins = {"fs", "opener", "http", "misc", "listener", "transcriber",
                                                      "resources"};
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto newline = text.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string_view name = text.substr(0, newline);
  if (!plugins.contains(name.substr(0, name.find('|')))) return 0;

  auto parsed = parse_input(text.substr(newline + 1));
  if (!parsed) return 0;
  auto request = InvokeRequest::of("plugin:" + std::string(name), std::move(parsed->value));
  request.repeated = std::move(parsed->repeated);
  const Reply reply = f.app->invoke_sync(std::move(request));
  // Every answer reaches the page as JSON, whatever bytes it carries.
  if (reply.is_ok() && !reply.is_bytes()) (void)reply.json().dump(-1, ' ', false, OJson::error_handler_t::replace);

  std::ifstream keep(f.box / "outside" / "keep");
  std::string kept;
  std::getline(keep, kept);
  if (kept != "keep") __builtin_trap();
  return 0;
}
