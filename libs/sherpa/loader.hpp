// The one way the program loads a SenseVoice recogniser on sherpa-onnx, shared by the listener's
// live engine and the transcriber's file engine: the built-in token list is written out, then the
// model is checked and loaded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "libs/sensevoice/error.hpp"
#include "libs/sherpa/sherpa.hpp"

namespace dk::sherpa {

struct SenseVoiceLoad {
  std::string model;  // path of the .onnx file
  std::string language;
  bool use_itn = true;
  int32_t threads = 1;
};

// Writes the token list, calls `loading` with its path (callers log and report the load there),
// then loads. Errors: the token list's I/O error, or "Failed to create recognizer".
sensevoice::Result<SharedRecognizer> load_sense_voice(
    const SenseVoiceLoad& load, const std::function<void(const std::string& tokens)>& loading = {});

}  // namespace dk::sherpa
