#include "plugins/transcriber/error.hpp"

#include "libs/tracing-config/debug.hpp"

namespace dk::transcriber {

std::string Error::to_string() const {
  switch (kind_) {
    case Kind::Cancelled:
      return "Transcription cancelled";
    case Kind::ModelNotLoaded:
      return "Model not loaded";
    case Kind::Other:
      break;
  }
  return message_;
}

std::string debug_repr(const Error& error) {
  switch (error.kind()) {
    case Error::Kind::Cancelled:
      return "Cancelled";
    case Error::Kind::ModelNotLoaded:
      return "ModelNotLoaded";
    case Error::Kind::Other:
      break;
  }
  return debug::Tuple("Other").field(error.to_string()).finish();
}

}  // namespace dk::transcriber
