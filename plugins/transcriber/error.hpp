// The transcriber's one error type: what a failing `transcribe` answers is its display text,
// `to_string()`.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace dk::transcriber {

class Error {
 public:
  enum class Kind { Other, Cancelled, ModelNotLoaded };

  // Any decoding, quality, resampling, engine or recognition failure; displayed as `message` alone.
  static Error other(std::string message) { return Error(Kind::Other, std::move(message)); }
  static Error cancelled() { return Error(Kind::Cancelled, {}); }
  static Error model_not_loaded() { return Error(Kind::ModelNotLoaded, {}); }

  Kind kind() const { return kind_; }
  // "Transcription cancelled", "Model not loaded", or the message of `Other`.
  std::string to_string() const;

  bool operator==(const Error&) const = default;

 private:
  Error(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

// Other("..."), Cancelled, ModelNotLoaded
std::string debug_repr(const Error& error);

template <class T>
using Result = std::expected<T, Error>;

}  // namespace dk::transcriber
