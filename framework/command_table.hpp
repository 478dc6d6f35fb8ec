// A plugin's commands as one table, from which both its dispatcher and the typed description that
// the interface's bindings are generated from are made, so the two never disagree.
//
//     const std::vector<CommandSpec>& commands() {
//       static const std::vector<CommandSpec> table = {
//           {.name = "get_wav_duration",
//            .params = {{"wav_path", "string"}},  // as declared; the page sends the key "wavPath"
//            .returns = "number",
//            .handler = [](Invocation& inv) -> Reply {
//              return answer(wav::file_duration_ms(inv.args().get<std::string>("wavPath")));
//            }},
//           {.name = "ping", .doc = " 测试命令", .returns = "string", .dispatch = Dispatch::Inline,
//            .handler = [](Invocation&) -> Reply { return "pong"; }},
//       };
//       return table;
//     }
//
//     Plugin init() { return Plugin("misc").commands(commands()); }
//
//     OJson make_bindings_builder() {
//       return Bindings("misc", commands())
//           .type(record_type("LocationInfo", {}, {{"country", "string"}, {"region", "string"}}))
//           .build();
//     }
//
// The description, one form for every plugin:
//     {"plugin": name,
//      "commands": [{"name", "async", "params": [{"name", "type"}], "doc"?, "returns"}],
//      "types": [{"name", "doc"?, "fields" | "variants": [{"name", "type", "doc"?}]}],
//      "events": [{"name", "key", "payload"}]}            ("events" only when the plugin has some)
// "async" is true for commands run on the command pool (ordered or not), false for those answered
// inline; a unit variant's "type" is "". A "doc" member is there only when the table gives one, as
// one text or as a list of comment lines, exactly as given.
#pragma once

#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/json.hpp"
#include "framework/plugin.hpp"

namespace dk::framework {

// A doc comment: none (`{}`), one text (`"text"`, lines joined by '\n'), or comment lines
// (`{" line", " line"}`, written as a list).
class Doc {
 public:
  Doc() = default;
  Doc(const char* text) : value_(OJson(text)) {}  // NOLINT: implicit on purpose
  Doc(std::initializer_list<const char*> lines);
  // Sets `entry["doc"]` unless there is no doc.
  void write_to(OJson& entry) const;

 private:
  std::optional<OJson> value_;
};

// Where a command runs: on the command pool (may block); answered at once on the thread that
// delivers the invocation (never blocks); or on the command pool one call at a time per plugin, in
// arrival order (may block; later calls wait for earlier ones).
enum class Dispatch { Pool, Inline, Ordered };

struct Param {
  const char* name;  // the declared snake_case name; the argument key is its camelCase form
  const char* type;  // the interface's type: "string", "number | null", "Channel<DownloadProgress>"
};

struct CommandSpec {
  const char* name;
  std::vector<Param> params = {};
  Doc doc = {};
  const char* returns = "null";
  Dispatch dispatch = Dispatch::Pool;
  Handler handler;
};

// A field of a record or a variant of an enumeration.
struct Member {
  const char* name;
  const char* type;  // "" for a unit variant
  Doc doc = {};
};

OJson record_type(const char* name, const Doc& doc, const std::vector<Member>& fields);
OJson variant_type(const char* name, const Doc& doc, const std::vector<Member>& variants);

// Builds the description above.
class Bindings {
 public:
  Bindings(std::string plugin, const std::vector<CommandSpec>& commands);
  // A named type, made with record_type or variant_type.
  Bindings& type(OJson entry);
  // A typed event "plugin:<plugin>:<name>" carrying `payload`; its key is the payload type's name in
  // camelCase ("TranscriptionEvent" → "transcriptionEvent").
  Bindings& event(const char* name, const char* payload);
  OJson build() const;

 private:
  std::string plugin_;
  OJson commands_ = OJson::array();
  OJson types_ = OJson::array();
  OJson events_ = OJson::array();
};

// The display text of an error: a text as it is, any other error's `to_string()`.
template <class E>
std::string error_text(const E& error) {
  if constexpr (std::is_convertible_v<const E&, std::string>) {
    return std::string(error);
  } else {
    return error.to_string();
  }
}

// A value-or-error as a command's answer: the value as JSON (null for void), or the error's
// display text.
template <class T, class E>
Reply answer(std::expected<T, E> result) {
  if (!result) return Reply::error(error_text(result.error()));
  if constexpr (std::is_void_v<T>) {
    return Reply(nullptr);
  } else {
    return Reply(OJson(std::move(*result)));
  }
}

}  // namespace dk::framework
