#include "framework/plugins/path/error.hpp"

namespace dk::framework::path {

std::string Error::to_string() const {
  switch (kind_) {
    case Kind::UnknownPath: return "unknown path";
    case Kind::NoParent: return "path does not have a parent";
    case Kind::NoExtension: return "path does not have an extension";
    case Kind::NoBasename: return "path does not have a basename";
    case Kind::CurrentDir: return "failed to read current dir: " + cause_;
  }
  return {};
}

}  // namespace dk::framework::path
