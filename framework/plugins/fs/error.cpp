#include "framework/plugins/fs/error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace dk::framework::fs {

std::string os_error_text(int error_number) {
  char buffer[256];
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, error_number);
}

Error failed_at(std::string_view what, std::string_view path, int error_number) {
  return Error{fmt::format("{}: {} with error: {}", what, path, os_error_text(error_number))};
}

Error failed(std::string_view what, int error_number) {
  return Error{fmt::format("{} with error: {}", what, os_error_text(error_number))};
}

}  // namespace dk::framework::fs
