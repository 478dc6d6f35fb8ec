// A GGUF model file from anywhere: every malformed one is refused with an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "libs/sensevoice-ggml/model.hpp"
#include "tools/fuzz/scratch_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto model = dk::sensevoice_ggml::load_model(dk::fuzz::scratch_file(data, size, ".gguf"));
  if (!model && model.error().message.empty()) __builtin_trap();
  return 0;
}
