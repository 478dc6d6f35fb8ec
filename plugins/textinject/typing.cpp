#include "plugins/textinject/typing.hpp"

#include "platform/linux/x11/text_typer.hpp"

#include <algorithm>

namespace dk::textinject {

std::string Error::to_string() const {
  switch (kind_) {
    case Kind::EventSource: return "Failed to create event source";
    case Kind::KeyboardEvent: return "Failed to create keyboard event";
  }
  return "Failed to create keyboard event";
}

std::string replace_line_breaks(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

Result<void> type_text(std::string text) {
  switch (x11::type_text(replace_line_breaks(std::move(text)))) {
    case x11::TypeResult::Typed: return {};
    case x11::TypeResult::NoServer: return std::unexpected(Error(Error::Kind::EventSource));
    case x11::TypeResult::Failed: break;
  }
  return std::unexpected(Error(Error::Kind::KeyboardEvent));
}

}  // namespace dk::textinject
