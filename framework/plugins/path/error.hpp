// The path plugin's error: the framework's texts for a path that has no parent, extension or base
// name, a base directory that cannot be determined, and an unreadable working directory.
#pragma once

#include <expected>
#include <string>

namespace dk::framework::path {

class Error {
 public:
  enum class Kind { UnknownPath, NoParent, NoExtension, NoBasename, CurrentDir };

  static Error unknown_path() { return Error(Kind::UnknownPath, {}); }
  static Error no_parent() { return Error(Kind::NoParent, {}); }
  static Error no_extension() { return Error(Kind::NoExtension, {}); }
  static Error no_basename() { return Error(Kind::NoBasename, {}); }
  // `cause`: the system's text, "No such file or directory (os error 2)".
  static Error current_dir(std::string cause) { return Error(Kind::CurrentDir, std::move(cause)); }

  Kind kind() const { return kind_; }
  std::string to_string() const;
  bool operator==(const Error&) const = default;

 private:
  Error(Kind kind, std::string cause) : kind_(kind), cause_(std::move(cause)) {}
  Kind kind_;
  std::string cause_;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace dk::framework::path
