// restart_probe <dir> [arg...]: the first run of a directory restarts itself through
// "plugin:process|restart" with SIGTERM blocked (as the headless program has it); every later run
// either becomes the running instance and waits for a signal, or hands its launch over and ends.
// Each run writes "pid-<n>" (n counts the runs); the running instance appends every launch handed
// to it to "handovers".
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/app.hpp"
#include "framework/plugins/process/process.hpp"
#include "framework/single_instance.hpp"

namespace fs = std::filesystem;
using namespace dk::framework;

namespace {

void write_file(const fs::path& path, const std::string& text) {
  const fs::path tmp = path.string() + ".tmp";
  std::ofstream(tmp) << text;
  fs::rename(tmp, path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const fs::path dir = argv[1];
  int run = 0;
  std::ifstream(dir / "runs") >> run;
  write_file(dir / "runs", std::to_string(run + 1));
  if (run == 0) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  }
  auto app = AppBuilder()
                 .plugin(single_instance::init(
                     [dir](App&, const std::vector<std::string>& args, const std::string&) {
                       std::ofstream(dir / "handovers", std::ios::app) << args.size() << "\n";
                     },
                     {.enabled = true, .dir = dir}))
                 .plugin(process::init())
                 .build();
  write_file(dir / ("pid-" + std::to_string(run)), std::to_string(::getpid()));
  if (run == 0) {
    const Reply reply = app->invoke_sync(InvokeRequest::of("plugin:process|restart"));
    std::ofstream(dir / "restart-failed") << (reply.is_ok() ? "" : reply.error_text());
    return 3;
  }
  for (;;) ::pause();
}
