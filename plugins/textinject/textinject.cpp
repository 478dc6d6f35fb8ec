#include "plugins/textinject/textinject.hpp"

#include "platform/linux/x11/text_typer.hpp"

#include <algorithm>

namespace dk::textinject {

std::string_view error_text(Error error) {
  switch (error) {
    case Error::EventSource: return "Failed to create event source";
    case Error::KeyboardEvent: return "Failed to create keyboard event";
  }
  return "Failed to create keyboard event";
}

std::string replace_line_breaks(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

std::optional<Error> type_text(std::string text) {
  switch (x11::type_text(replace_line_breaks(std::move(text)))) {
    case x11::TypeResult::Typed: return std::nullopt;
    case x11::TypeResult::NoServer: return Error::EventSource;
    case x11::TypeResult::Failed: return Error::KeyboardEvent;
  }
  return Error::KeyboardEvent;
}

}  // namespace dk::textinject
