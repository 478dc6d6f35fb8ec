#include "plugins/windows/error.hpp"

namespace dk::windows {

std::string Error::to_string() const {
  switch (kind_) {
    case Kind::MonitorNotFound:
      return "monitor not found";
    case Kind::FrameworkError:
      break;
  }
  return text_;
}

}  // namespace dk::windows
