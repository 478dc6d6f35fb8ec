// The speech assets built into the executable: the Silero voice-activity model and the SenseVoice
// token list. sherpa-onnx reads both only from files, so they are written to the temporary
// directory on demand.
//
// The temporary directory is private to the user: $TMPDIR when set, else $XDG_RUNTIME_DIR, else a
// directory of the user's own under /tmp (utils::private_dir_under). A file is written under a
// unique name and renamed into place, so a reader never sees a partial file and a link planted at
// the target is replaced, never followed. An existing regular file of exactly the asset's size that belongs to the
// user is trusted without reading it.
//
// Thread safety: callable from any thread; concurrent writers of one asset each write their own
// temporary file and the last rename wins.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "libs/sensevoice/error.hpp"

namespace dk::stt_assets {

inline constexpr const char* kSileroVadFileName = "dorrinkale-silero-vad.onnx";
inline constexpr const char* kTokensFileName = "dorrinkale-sensevoice-tokens.txt";

using dk::sensevoice::Error;
using dk::sensevoice::Result;

// The built-in bytes.
std::span<const std::byte> silero_vad_model();
std::span<const std::byte> sense_voice_tokens();

// Write the asset unless a file of its size is already there; the file's full path (invalid UTF-8
// replaced by U+FFFD), or the I/O error, whose display text is the system's, such as
// "Is a directory (os error 21)".
Result<std::string> write_silero_vad_to_temp();
Result<std::string> write_sense_voice_tokens_to_temp();

// The private temporary directory described above (created when it is the fallback).
Result<std::string> temp_dir();

// Writes `data` to `dir`/`name` unless a matching file is there (the rules above); returns the path.
Result<std::string> write_asset(const std::string& dir, const char* name,
                                std::span<const std::byte> data);

}  // namespace dk::stt_assets
