// Test and benchmark fixtures: speech generated with espeak-ng and assembled with sox at test time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "libs/sherpa/sherpa.hpp"

namespace dk::sherpa::testing {

struct Speech {
  std::vector<float> samples;  // 16 kHz mono, -1..1
  std::string wav_path;        // the same audio as a 16-bit WAV file
};

// Runs a program with an argument vector (no shell); true when it exits with status 0. Its output
// goes to /dev/null.
bool run_program(const std::vector<std::string>& argv);

// Speaks each text with espeak-ng and joins them: `gap_s` seconds of silence before, between and
// after the utterances. Files go to `dir`. Nothing when espeak-ng or sox is missing or fails.
std::optional<Speech> make_speech(const std::string& dir, const std::vector<std::string>& texts,
                                  double gap_s);

// Reads a 16-bit PCM mono WAV file as floats; empty when it is not one.
std::vector<float> read_wav_mono16(const std::string& path);

// Writes the generated SenseVoice-shaped test model (tools/sensevoice_test_model) to `path`, its
// vocabulary taken from the token list `tokens`; `extra` goes to the generator as is. False when the
// generator cannot run.
bool make_test_model(const std::string& path, const std::string& tokens,
                     const std::vector<std::string>& extra = {});

// The detector settings the program's engines use (threshold 0.3, 0.2 s minimum silence and
// speech, 15 s maximum speech) with `model`.
VadConfig engine_vad_config(const std::string& model);

// A fresh directory under $TMPDIR (or /tmp), removed by the caller.
std::string make_temp_dir(const std::string& prefix);

}  // namespace dk::sherpa::testing
