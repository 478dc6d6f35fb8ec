// A recording file left by an earlier run, read before the next session appends to it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "plugins/listener/wav_writer.hpp"
#include "tools/fuzz/scratch_file.hpp"

namespace {

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = dk::fuzz::scratch_file(data, size, ".wav");
  auto opened = dk::listener::WavWriter::open(path);
  if (!opened) return 0;
  auto writer = std::move(opened.value());
  writer->write_frame(0.25f, -0.5f);
  writer->write_frame(2.0f, -2.0f);
  writer->write_frame(0.0f, 1e-9f);
  if (!writer->finalize()) __builtin_trap();
  writer.reset();

  // Whatever the old file held, the appended one is whole: both sizes match its length.
  std::vector<std::uint8_t> bytes(std::filesystem::file_size(path));
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) __builtin_trap();
  std::fclose(f);
  if (bytes.size() < dk::listener::kWavHeaderSize + 18) __builtin_trap();
  if (le32(bytes, 4) != bytes.size() - 8) __builtin_trap();
  if (le32(bytes, dk::listener::kWavHeaderSize - 4) != bytes.size() - dk::listener::kWavHeaderSize) __builtin_trap();
  return 0;
}
