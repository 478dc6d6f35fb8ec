#include "framework/plugins/dialog/dialog.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "framework/app.hpp"
#include "framework/command_table.hpp"
#include "framework/context.hpp"

namespace dk::framework {

template <>
struct JsonReader<dialog::Filter> {
  static dialog::Filter read(const Json& v) {
    dialog::Filter f;
    RecordReader("DialogFilter").required("name", f.name).required("extensions", f.extensions).read(v);
    return f;
  }
};

namespace dialog {
namespace {

struct DialogState {
  std::shared_ptr<Backend> backend;
};

Backend& backend_of(Invocation& inv) { return *inv.app().state<DialogState>().backend; }

// The options record of `open` and `save`; members the desktop has no use for (the mobile picker
// modes, the macOS folder creation switch) are read and left alone.
FileRequest read_file_options(Invocation& inv, FileRequest::Kind kind) {
  FileRequest request;
  request.kind = kind;
  request.window = inv.window();
  const auto options = inv.args().opt<Json>("options");
  if (!options) return request;
  std::optional<std::string> title, default_path;
  std::optional<std::vector<Filter>> filters;
  std::optional<bool> multiple, directory, recursive, can_create;
  std::optional<std::string> picker_mode, access_mode;
  RecordReader record(kind == FileRequest::Kind::Open ? "OpenDialogOptions" : "SaveDialogOptions");
  record.field("title", title).field("filters", filters).field("defaultPath", default_path)
      .field("canCreateDirectories", can_create);
  if (kind == FileRequest::Kind::Open)
    record.field("multiple", multiple).field("directory", directory).field("recursive", recursive)
        .field("pickerMode", picker_mode).field("fileAccessMode", access_mode);
  try {
    record.read(*options);
  } catch (const JsonError& e) {
    throw ArgError(invalid_args_text(inv.command(), "options", e.what()));
  }
  request.title = title.value_or("");
  request.filters = filters.value_or(std::vector<Filter>{});
  if (default_path && !default_path->empty()) request.default_path = std::filesystem::path(*default_path);
  request.multiple = multiple.value_or(false);
  request.directory = directory.value_or(false);
  request.recursive = recursive.value_or(false);
  return request;
}

OJson path_text(const std::filesystem::path& p) { return p.string(); }

void grant_picked(App& app, const std::vector<std::filesystem::path>& chosen, bool directory, bool recursive) {
  for (const auto& p : chosen) app.allow_user_choice(p, directory, recursive);
}

Reply answer_open(const FileRequest& request, const std::vector<std::filesystem::path>& chosen) {
  if (chosen.empty()) return nullptr;
  if (!request.multiple) return path_text(chosen.front());
  OJson list = OJson::array();
  for (const auto& p : chosen) list.push_back(path_text(p));
  return list;
}

MessageRequest::Kind read_kind(const std::optional<std::string>& kind) {
  std::string k = kind.value_or("info");
  std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (k == "warning") return MessageRequest::Kind::Warning;
  if (k == "error") return MessageRequest::Kind::Error;
  return MessageRequest::Kind::Info;  // as the framework reads it: anything else is information
}

const Button kOk{"_OK", "Ok"}, kCancel{"_Cancel", "Cancel"}, kYes{"_Yes", "Yes"}, kNo{"_No", "No"};

Button custom(const Json& label) {
  if (!label.is_string()) throw invalid_type(label, "a string");
  return Button{label.get<std::string>(), label.get<std::string>()};
}

// The `buttons` argument as the package sends it: "Ok", "OkCancel", "YesNo", "YesNoCancel",
// {"OkCustom": ok}, {"OkCancelCustom": [ok, cancel]} or {"YesNoCancelCustom": [yes, no, cancel]}.
std::vector<Button> read_buttons(Invocation& inv) {
  const auto value = inv.args().opt<Json>("buttons");
  if (!value) return {kOk};
  try {
    if (value->is_string()) {
      const std::string& name = value->get_ref<const std::string&>();
      if (name == "Ok") return {kOk};
      if (name == "OkCancel") return {kOk, kCancel};
      if (name == "YesNo") return {kYes, kNo};
      if (name == "YesNoCancel") return {kYes, kNo, kCancel};
      throw JsonError(fmt::format("unknown variant `{}`, expected one of `Ok`, `OkCancel`, `YesNo`, `YesNoCancel`, "
                                  "`OkCustom`, `OkCancelCustom`, `YesNoCancelCustom`",
                                  name));
    }
    if (value->is_object() && value->size() == 1) {
      // Key and value straight from the object: a binding into items().begin() would refer into a
      // temporary gone at the end of the line.
      const auto only = value->begin();
      const std::string& name = only.key();
      const Json& labels = only.value();
      auto list = [&labels, &name](std::size_t n) {
        if (!labels.is_array() || labels.size() != n)
          throw JsonError(fmt::format("invalid value for `{}`, expected a tuple of size {}", name, n));
        std::vector<Button> out;
        for (const auto& l : labels) out.push_back(custom(l));
        return out;
      };
      if (name == "OkCustom") return {custom(labels)};
      if (name == "OkCancelCustom") return list(2);
      if (name == "YesNoCancelCustom") return list(3);
    }
    throw invalid_type(*value, "enum MessageDialogButtons");
  } catch (const JsonError& e) {
    throw ArgError(invalid_args_text(inv.command(), "buttons", e.what()));
  }
}

MessageRequest read_message(Invocation& inv) {
  MessageRequest request;
  request.window = inv.window();
  request.message = inv.args().get<std::string>("message");
  request.title = inv.args().opt<std::string>("title").value_or(inv.app().context().product_name);
  request.kind = read_kind(inv.args().opt<std::string>("kind"));
  return request;
}

// `ask` and `confirm`: two buttons, true for the first.
Reply two_buttons(Invocation& inv, const char* yes_key, const Button& yes, const char* no_key, const Button& no) {
  MessageRequest request = read_message(inv);
  const auto yes_label = inv.args().opt<std::string>(yes_key);
  const auto no_label = inv.args().opt<std::string>(no_key);
  request.buttons = {yes_label ? Button{*yes_label, *yes_label} : yes, no_label ? Button{*no_label, *no_label} : no};
  return backend_of(inv).ask(inv.app(), request) == std::optional<std::size_t>(0);
}

const std::vector<CommandSpec>& commands() {
  static const std::vector<CommandSpec> table = {
      {.name = "open",
       .params = {{"options", "OpenDialogOptions"}},
       .returns = "string | string[] | null",
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply {
         const FileRequest request = read_file_options(inv, FileRequest::Kind::Open);
         auto chosen = backend_of(inv).choose(inv.app(), request);
         if (!request.multiple && chosen.size() > 1) chosen.resize(1);
         grant_picked(inv.app(), chosen, request.directory, request.recursive);
         return answer_open(request, chosen);
       }},
      {.name = "save",
       .params = {{"options", "SaveDialogOptions"}},
       .returns = "string | null",
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply {
         const FileRequest request = read_file_options(inv, FileRequest::Kind::Save);
         auto chosen = backend_of(inv).choose(inv.app(), request);
         if (chosen.empty()) return nullptr;
         chosen.resize(1);
         grant_picked(inv.app(), chosen, false, false);
         return path_text(chosen.front());
       }},
      {.name = "message",
       .params = {{"message", "string"}, {"title", "string | null"}, {"kind", "MessageDialogKind | null"},
                  {"buttons", "MessageDialogButtons | null"}},
       .returns = "string",
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply {
         MessageRequest request = read_message(inv);
         request.buttons = read_buttons(inv);
         const auto clicked = backend_of(inv).ask(inv.app(), request);
         const std::size_t index = clicked && *clicked < request.buttons.size() ? *clicked : request.buttons.size() - 1;
         return request.buttons[index].answer;
       }},
      {.name = "ask",
       .params = {{"message", "string"}, {"title", "string | null"}, {"kind", "MessageDialogKind | null"},
                  {"yes_button_label", "string | null"}, {"no_button_label", "string | null"}},
       .returns = "boolean",
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply { return two_buttons(inv, "yesButtonLabel", kYes, "noButtonLabel", kNo); }},
      {.name = "confirm",
       .params = {{"message", "string"}, {"title", "string | null"}, {"kind", "MessageDialogKind | null"},
                  {"ok_button_label", "string | null"}, {"cancel_button_label", "string | null"}},
       .returns = "boolean",
       .dispatch = Dispatch::Ordered,
       .handler = [](Invocation& inv) -> Reply {
         return two_buttons(inv, "okButtonLabel", kOk, "cancelButtonLabel", kCancel);
       }},
  };
  return table;
}

}  // namespace

framework::Plugin init(std::shared_ptr<Backend> backend) {
  return framework::Plugin("dialog")
      .setup([backend](App& app) { app.manage<DialogState>(DialogState{backend ? backend : default_backend()}); })
      .commands(commands());
}

framework::OJson make_bindings_builder() {
  return framework::Bindings("dialog", commands())
      .type(record_type("DialogFilter", {}, {{"name", "string"}, {"extensions", "string[]"}}))
      .type(record_type("OpenDialogOptions", {},
                        {{"title", "string | null"}, {"filters", "DialogFilter[] | null"},
                         {"defaultPath", "string | null"}, {"multiple", "boolean | null"},
                         {"directory", "boolean | null"}, {"recursive", "boolean | null"},
                         {"canCreateDirectories", "boolean | null"}}))
      .type(record_type("SaveDialogOptions", {},
                        {{"title", "string | null"}, {"filters", "DialogFilter[] | null"},
                         {"defaultPath", "string | null"}, {"canCreateDirectories", "boolean | null"}}))
      .build();
}

}  // namespace dialog
}  // namespace dk::framework
