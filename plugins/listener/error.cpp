#include "plugins/listener/error.hpp"

#include "libs/tracing-config/debug.hpp"

namespace dk::listener {

std::string Error::display() const {
  switch (kind) {
    case Kind::IoError: return detail;
    case Kind::DeviceListError: return "A backend-specific error has occurred: " + detail;
    case Kind::StartSessionFailed: return "start session failed";
    case Kind::StopSessionFailed: return "stop session failed";
    case Kind::PauseSessionFailed: return "pause session failed";
    case Kind::ResumeSessionFailed: return "resume session failed";
    case Kind::ModelFileNotExist: return "model file not exist: " + detail;
    case Kind::Other: return detail;
  }
  return detail;
}

std::string debug_repr(const Error& e) {
  using K = Error::Kind;
  switch (e.kind) {
    case K::IoError: return debug::Tuple("IoError").field(e.detail).finish();
    case K::DeviceListError: return debug::Tuple("DeviceListError").field(e.detail).finish();
    case K::StartSessionFailed: return "StartSessionFailed";
    case K::StopSessionFailed: return "StopSessionFailed";
    case K::PauseSessionFailed: return "PauseSessionFailed";
    case K::ResumeSessionFailed: return "ResumeSessionFailed";
    case K::ModelFileNotExist: return debug::Tuple("ModelFileNotExist").field(e.detail).finish();
    case K::Other: return debug::Tuple("Other").field(e.detail).finish();
  }
  return "Other";
}

}  // namespace dk::listener
