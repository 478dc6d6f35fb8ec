// Scratch space in $TMPDIR (the runners give each run its own): a fresh folder, and for readers that
// take a path, the fuzzer's bytes written to one file that this process reuses.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace dk::fuzz {

// A new folder "dk-fuzz-<name>-XXXXXX", by its real path.
inline std::filesystem::path scratch_dir(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/dk-fuzz-" + name + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) std::abort();
  return std::filesystem::canonical(pattern);
}

// `suffix` gives the file an extension for readers that look at it ("a.wav").
inline std::string scratch_file(const uint8_t* data, std::size_t size, const char* suffix = "") {
  static const std::filesystem::path dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    auto dir = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("dk-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
  }();
  const std::string path = (dir / (std::string("input") + suffix)).string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return path;
}

}  // namespace dk::fuzz
