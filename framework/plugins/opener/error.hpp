// The opener plugin's error: a refused address or path (the framework's "Not allowed to open ..."
// texts, with " with <program>" when one was named) or the system's error text.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace dk::framework::opener {

class Error {
 public:
  enum class Kind { ForbiddenUrl, ForbiddenPath, Io };

  static Error forbidden_url(std::string url, std::optional<std::string> with) {
    return Error(Kind::ForbiddenUrl, std::move(url), std::move(with));
  }
  static Error forbidden_path(std::string path, std::optional<std::string> with) {
    return Error(Kind::ForbiddenPath, std::move(path), std::move(with));
  }
  // `text`: the system's text, "No such file or directory (os error 2)".
  static Error io(std::string text) { return Error(Kind::Io, std::move(text), std::nullopt); }

  Kind kind() const { return kind_; }
  std::string to_string() const;
  bool operator==(const Error&) const = default;

 private:
  Error(Kind kind, std::string subject, std::optional<std::string> with)
      : kind_(kind), subject_(std::move(subject)), with_(std::move(with)) {}
  Kind kind_;
  std::string subject_;
  std::optional<std::string> with_;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace dk::framework::opener
