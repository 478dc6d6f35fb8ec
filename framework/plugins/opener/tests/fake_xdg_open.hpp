// A stand-in `xdg-open`, put first in PATH, that records the argument vector of every start: tests
// see exactly what reached the desktop, and that no shell took part on the way.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "libs/testing/temp_dir.hpp"

namespace dk::framework::opener::testing {

// Every start of the stand-in: its arguments after the program, one list per start.
class FakeXdgOpen {
 public:
  FakeXdgOpen() {
    namespace fs = std::filesystem;
    const fs::path bin = dir_.path() / "bin";
    fs::create_directories(bin);
    // One write per start, so that starts running at the same time do not mix their records.
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nrec=''\nfor a in \"$@\"; do rec=\"$rec$a$(printf '\\036')\"; done\n"
                                    << "printf '%s\\n' \"$rec\" >> '" << (dir_.path() / "log").string() << "'\n";
    ::chmod((bin / "xdg-open").c_str(), 0755);
    ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
  }
  // Waits (bounded) for `count` starts; sorted, since starts that overlap may record in any order.
  std::vector<std::vector<std::string>> starts(std::size_t count = 1) const {
    std::vector<std::vector<std::string>> out;
    for (int i = 0; i < 250; ++i) {
      out = parse(dk::testing::read_file(dir_.path() / "log"));
      if (out.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  static std::vector<std::vector<std::string>> parse(const std::string& log) {
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> args;
    std::string arg;
    for (char c : log) {
      if (c == '\036') {
        args.push_back(arg);
        arg.clear();
      } else if (c == '\n' && arg.empty()) {
        out.push_back(args);
        args.clear();
      } else {
        arg += c;
      }
    }
    return out;
  }
  dk::testing::TempDir dir_;
};

}  // namespace dk::framework::opener::testing
