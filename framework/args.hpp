// Reading a command's arguments from the call's JSON object.
//
//     auto id  = inv.args().get<std::string>("sessionId");          // required
//     auto cfg = inv.args().get<SessionConfig>("config");           // any type with a JSON reader
//     auto lang = inv.args().opt<std::string>("lang");              // absent or null → empty
//     auto progress = inv.args().channel("onProgress");             // "__CHANNEL__:<id>"
//
// Argument keys are the camelCase forms of the parameter names. Read the arguments in the order of
// the command's parameters: the first one that cannot be read throws `ArgError`, whose text is the
// refusal the caller gets ("invalid args `key` for command `cmd`: <reason>"), and the dispatcher turns
// it into the command's error answer before any of the command's work is done.
//
// Thread safety: an Args belongs to one invocation; read it from the thread running the command.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.hpp"

namespace dk::framework {

class Channel;

// A refused argument; what() is the full refusal text.
class ArgError : public std::runtime_error {
 public:
  explicit ArgError(const std::string& text) : std::runtime_error(text) {}
};

// The refusal texts, for callers that read arguments by other means.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string bytes_payload_reason(std::string_view command, std::string_view key);

class Args {
 public:
  using ChannelMaker = std::function<Channel(std::uint32_t id)>;

  // A JSON body (normally an object; anything else has no members). `repeated`: what parse_input
  // found repeated in it, for the records that refuse a repeated field.
  Args(std::string command, Json body, ChannelMaker channels = {},
       std::shared_ptr<const RepeatedKeys> repeated = nullptr);
  // A raw bytes body: every keyed read fails with the bytes-payload reason.
  static Args from_bytes(std::string command, std::vector<std::uint8_t> bytes, ChannelMaker channels = {});

  template <class T>
  T get(std::string_view key) const {
    const Json& v = lookup_required(key);
    RepeatedKeys::Use use(repeated_.get());
    try {
      return from_json<T>(v);
    } catch (const JsonError& e) {
      throw ArgError(invalid_args_text(command_, key, e.what()));
    }
  }

  template <class T>
  std::optional<T> opt(std::string_view key) const {
    const Json* v = lookup_optional(key);
    if (!v || v->is_null()) return std::nullopt;
    RepeatedKeys::Use use(repeated_.get());
    try {
      return from_json<T>(*v);
    } catch (const JsonError& e) {
      throw ArgError(invalid_args_text(command_, key, e.what()));
    }
  }

  // A channel for streamed answers, passed as the string "__CHANNEL__:<id>".
  Channel channel(std::string_view key) const;
  // The channel of a number read from deeper inside the arguments (parse_channel_id).
  Channel channel_of(std::uint32_t id) const;

  // A request header the page sent beside the body (names in lower case), or nothing.
  const std::string* header(std::string_view name) const;
  void set_headers(const std::map<std::string, std::string>& headers) { headers_.insert(headers.begin(), headers.end()); }

  bool has(std::string_view key) const;
  const std::string& command() const { return command_; }
  // The whole body: the argument object, or null for a bytes body.
  const Json& body() const { return body_; }
  // The raw body of a bytes call, or null.
  const std::vector<std::uint8_t>* bytes() const { return bytes_ ? &*bytes_ : nullptr; }

 private:
  const Json& lookup_required(std::string_view key) const;
  const Json* lookup_optional(std::string_view key) const;

  std::string command_;
  Json body_;
  std::shared_ptr<const RepeatedKeys> repeated_;
  std::optional<std::vector<std::uint8_t>> bytes_;
  ChannelMaker channels_;
  std::map<std::string, std::string, std::less<>> headers_;
};

}  // namespace dk::framework
