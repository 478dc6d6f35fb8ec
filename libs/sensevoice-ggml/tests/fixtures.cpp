#include "libs/sensevoice-ggml/tests/fixtures.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace fs = std::filesystem;

namespace dk::sensevoice_ggml::testing {
namespace {

const fs::path& cache_root() {
  static const fs::path root = fs::path(DK_BINARY_DIR) / "test-fixtures" / "sensevoice-ggml";
  return root;
}

// Runs `make` unless `dir` already holds a finished result for `key`; one process at a time.
bool made_once(const fs::path& dir, const std::string& key, const std::function<bool()>& make) {
  fs::create_directories(dir);
  const int lock = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT, 0644);
  if (lock < 0) return false;
  ::flock(lock, LOCK_EX);
  const fs::path stamp = dir / ".done";
  bool ok = false;
  {
    std::ifstream in(stamp);
    std::string have((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ok = have == key;
  }
  if (!ok) {
    fs::remove(stamp);
    ok = make();
    if (ok) std::ofstream(stamp) << key;
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return ok;
}

bool run(const std::string& command) {
  const int rc = std::system(command.c_str());
  if (rc != 0) std::fprintf(stderr, "fixture command failed (%d): %s\n", rc, command.c_str());
  return rc == 0;
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string file_key(const fs::path& p) {
  std::error_code ec;
  const auto t = fs::last_write_time(p, ec);
  return p.string() + "@" + std::to_string(ec ? 0 : t.time_since_epoch().count());
}

// Samples of a 16-bit PCM mono WAV file, scaled to [-1, 1].
std::optional<std::vector<float>> read_wav(const std::string& path) {
  const std::vector<char> bytes = read_file(path);
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      const std::size_t n = std::min<std::size_t>(size, bytes.size() - at - 8) / 2;
      std::vector<float> out(n);
      for (std::size_t i = 0; i < n; ++i) {
        int16_t v = 0;
        std::memcpy(&v, bytes.data() + at + 8 + 2 * i, 2);
        out[i] = static_cast<float>(v) / 32768.0f;
      }
      return out;
    }
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

std::optional<ModelFiles> generated_model(const std::string& name, const std::string& args) {
  const fs::path dir = cache_root() / name;
  const fs::path tools = fs::path(DK_SOURCE_DIR) / "tools" / "sensevoice_models";
  const std::string key = args + " " + file_key(tools / "make_models.py") + " " + file_key(tools / "gguf_file.py") +
                          " " + file_key(DK_SILERO_VAD_FILE);
  const bool ok = made_once(dir, key, [&] {
    return run("/usr/bin/python3 " + quoted((tools / "make_models.py").string()) + " --out " + quoted(dir.string()) +
               " --silero " + quoted(DK_SILERO_VAD_FILE) + " " + args);
  });
  if (!ok) return std::nullopt;
  return ModelFiles{(dir / "model.gguf").string(), (dir / "model.onnx").string(), (dir / "tokens.txt").string()};
}

}  // namespace

std::optional<ModelFiles> reduced_model() {
  return generated_model("reduced-model", "--blocks 3 --tp-blocks 2 --vocab 600");
}

std::optional<ModelFiles> tiny_model() {
  return generated_model("tiny-model", "--width 64 --ffn 128 --blocks 2 --tp-blocks 1 --vocab 600 --no-onnx");
}

std::optional<std::vector<float>> speech(const std::string& text) {
  const fs::path dir = cache_root() / ("speech-" + std::to_string(std::hash<std::string>{}(text)));
  const bool ok = made_once(dir, text, [&] {
    return run("espeak-ng -w " + quoted((dir / "raw.wav").string()) + " " + quoted(text) + " && sox " +
               quoted((dir / "raw.wav").string()) + " -r 16000 -c 1 -b 16 " + quoted((dir / "speech.wav").string()));
  });
  if (!ok) return std::nullopt;
  return read_wav((dir / "speech.wav").string());
}

TempDir::TempDir() {
  const fs::path base = cache_root() / "tmp";
  fs::create_directories(base);
  path_ = (base / "XXXXXX").string();
  if (!::mkdtemp(path_.data())) path_.clear();
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

std::vector<char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace dk::sensevoice_ggml::testing
