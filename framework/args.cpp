#include "framework/args.hpp"

#include <fmt/format.h>

#include "framework/channel.hpp"

namespace dk::framework {

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command,
                     key);
}

Args::Args(std::string command, Json body, ChannelMaker channels, std::shared_ptr<const RepeatedKeys> repeated)
    : command_(std::move(command)), body_(std::move(body)), repeated_(std::move(repeated)), channels_(std::move(channels)) {}

Args Args::from_bytes(std::string command, std::vector<std::uint8_t> bytes, ChannelMaker channels) {
  Args a(std::move(command), Json(), std::move(channels));
  a.bytes_ = std::move(bytes);
  return a;
}

const Json* Args::lookup_optional(std::string_view key) const {
  if (bytes_) throw ArgError(invalid_args_text(command_, key, bytes_payload_reason(command_, key)));
  if (!body_.is_object()) return nullptr;
  auto it = body_.find(key);
  return it == body_.end() ? nullptr : &*it;
}

const Json& Args::lookup_required(std::string_view key) const {
  const Json* v = lookup_optional(key);
  if (!v) throw ArgError(invalid_args_text(command_, key, missing_key_reason(command_, key)));
  return *v;
}

const std::string* Args::header(std::string_view name) const {
  auto it = headers_.find(name);
  return it == headers_.end() ? nullptr : &it->second;
}

bool Args::has(std::string_view key) const {
  return !bytes_ && body_.is_object() && body_.contains(key);
}

Channel Args::channel(std::string_view key) const {
  const Json& v = lookup_required(key);
  std::optional<std::uint32_t> id;
  if (v.is_string()) id = parse_channel_id(v.get_ref<const std::string&>());
  if (!id) {
    std::string reason = v.is_string()
                             ? fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format",
                                           v.get_ref<const std::string&>(), kChannelPrefix)
                             : invalid_type(v, "a string").what();
    throw ArgError(invalid_args_text(command_, key, reason));
  }
  return channel_of(*id);
}

Channel Args::channel_of(std::uint32_t id) const {
  if (!channels_) return Channel(id, [](const OJson&) {});
  return channels_(id);
}

}  // namespace dk::framework
