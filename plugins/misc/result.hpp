// A service's answer: its value, or the error text the command answers with.
#pragma once

#include <string>
#include <variant>

namespace dk::misc {

struct Failure {
  std::string message;
};

template <class T>
using Result = std::variant<T, Failure>;

// "Permission denied (os error 13)": the system's message for an error number.
std::string os_error_text(int error_number);

}  // namespace dk::misc
